// The admin console in a real browser against the real `vorn mcp serve`:
// the administrator bans, unbans, signs out and deletes another account and
// saves a setting, while that account's own browser sees each effect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startService } from './web_service.mjs';

const password = 'correct horse battery';

let service;
let browser;
let base;

before(async () => {
  service = await startService({ env: { MARROW_ADMIN_EMAIL: 'root@example.com' } });
  base = service.base;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A browser of its own, signed up and past the second-factor offer.
async function signedUp(email) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${base}/signup`);
  await page.fill('input[name=email]', email);
  await page.fill('input[name=password]', password);
  await page.fill('input[name=password_confirm]', password);
  await Promise.all([page.waitForURL(`${base}/totp/enrol`), page.click('button:has-text("Create account")')]);
  return { context, page };
}

test('the administrator manages another account and the settings', async () => {
  const root = await signedUp('root@example.com');
  const ann = await signedUp('ann@example.com');
  const admin = root.page;

  // Ann is no administrator.
  await ann.page.goto(`${base}/admin`);
  assert.equal(await ann.page.title(), '403 - MCP');
  assert.match(await ann.page.locator('main').textContent(), /Forbidden: administrator access is required\./);

  await admin.goto(`${base}/admin`);
  assert.equal(await admin.title(), 'Admin - MCP');
  const annRow = admin.locator('tr', { hasText: 'ann@example.com' });
  const rootRow = admin.locator('tr', { hasText: 'root@example.com' });
  assert.equal((await rootRow.locator('td.row-actions').textContent()).trim(), 'You');
  assert.equal(await rootRow.locator('form').count(), 0);

  await Promise.all([admin.waitForURL(`${base}/admin/accounts`), annRow.locator('button:has-text("Ban & revoke")').click()]);
  assert.equal(await annRow.locator('td').nth(3).textContent(), 'banned');
  await ann.page.goto(`${base}/account`);
  assert.equal(ann.page.url(), `${base}/login`, 'a banned account is signed out');

  await Promise.all([admin.waitForURL(`${base}/admin/accounts`), annRow.locator('button:has-text("Unban")').click()]);
  assert.equal(await annRow.locator('td').nth(3).textContent(), 'active');
  await ann.page.goto(`${base}/account`);
  assert.equal(ann.page.url(), `${base}/account`, 'the session from before the ban is good again');

  await Promise.all([admin.waitForURL(`${base}/admin/accounts`), annRow.locator('button:has-text("Force logout")').click()]);
  await ann.page.goto(`${base}/account`);
  assert.equal(ann.page.url(), `${base}/login`, 'a forced logout ends the session');

  await admin.fill('input[name=key]', '  motd ');
  await admin.fill('input[name=value]', 'Maintenance on Friday');
  await Promise.all([admin.waitForURL(`${base}/admin`), admin.click('button:has-text("Set")')]);
  const setting = admin.locator('tr', { hasText: 'motd' });
  assert.equal(await setting.locator('td').nth(0).textContent(), 'motd');
  assert.equal(await setting.locator('td').nth(1).textContent(), 'Maintenance on Friday');

  await Promise.all([admin.waitForURL(`${base}/admin/accounts`), annRow.locator('button:has-text("Delete")').click()]);
  assert.equal(await admin.locator('tr', { hasText: 'ann@example.com' }).count(), 0);
  await ann.page.goto(`${base}/login`);
  await ann.page.fill('input[name=email]', 'ann@example.com');
  await ann.page.fill('input[name=password]', password);
  await ann.page.click('button:has-text("Sign in")');
  assert.match(await ann.page.locator('p.error').textContent(), /Incorrect email or password\./);

  await root.context.close();
  await ann.context.close();
});
