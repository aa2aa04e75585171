// The YouTrack instance page in a real browser against the real
// `vorn mcp serve` and the fake YouTrack: a rejected token, a verified save,
// a second test and the removal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startFake, startService } from './web_service.mjs';

let service;
let fake;
let browser;
let base;
let youtrack;

before(async () => {
  fake = await startFake(join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'instance.json'));
  youtrack = fake.url;
  service = await startService();
  base = service.base;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (fake?.running) await fake.stop();
});

test('connect an instance, test it and remove it', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const password = 'correct horse battery';
  const main = () => page.locator('main').textContent();

  await page.goto(`${base}/signup`);
  await page.fill('input[name=email]', 'ann@example.com');
  await page.fill('input[name=password]', password);
  await page.fill('input[name=password_confirm]', password);
  await Promise.all([page.waitForURL(`${base}/totp/enrol`), page.click('button:has-text("Create account")')]);

  await page.goto(`${base}/account`);
  await Promise.all([page.waitForURL(`${base}/instance`), page.click('a:has-text("Connect")')]);
  assert.equal(await page.title(), 'YouTrack instance - marrow');
  assert.match(await main(), /This account has no YouTrack instance yet/);
  assert.equal(await page.locator('button:has-text("Test connection")').count(), 0);

  // A rejected token is stored anyway and reported at once.
  await page.fill('input[name=base_url]', `${youtrack}/`);
  await page.fill('input[name=token]', 'perm:wrong-token');
  await page.click('button:has-text("Save and test")');
  assert.match(await page.locator('p.error').textContent(), /^YouTrack rejected this token\. /);
  assert.match(await main(), new RegExp(`This account calls ${youtrack} \\(not yet verified\\)\\.`));
  assert.equal(await page.inputValue('input[name=token]'), '', 'the token is never filled in');

  await page.fill('input[name=token]', 'perm:browser-token');
  await page.fill('input[name=label]', 'work');
  await page.click('button:has-text("Save and test")');
  assert.equal(await page.locator('p.primary').textContent(), 'Saved and connected as ann (Ann Lee).');
  assert.match(await main(), new RegExp(`This account calls ${youtrack} \\(connection verified\\)\\.`));
  assert.equal(await page.inputValue('input[name=base_url]'), youtrack);
  assert.equal(await page.inputValue('input[name=label]'), 'work');

  await page.click('button:has-text("Test connection")');
  assert.equal(await page.locator('p.primary').textContent(), 'Connected as ann (Ann Lee).');

  await page.goto(`${base}/account`);
  assert.match(await main(), /Connected\. Your tool calls act on your configured upstream instance\./);
  await page.goto(`${base}/instance`);
  await Promise.all([page.waitForURL(`${base}/instance`), page.click('button:has-text("Remove this instance")')]);
  assert.match(await main(), /This account has no YouTrack instance yet/);
  assert.equal(await page.inputValue('input[name=base_url]'), '');
  await context.close();

  // The fake saw the three checks, no more.
  await fake.stop();
  const seen = readFileSync(fake.log, 'utf8').trim().split('\n');
  assert.deepEqual(seen, Array(3).fill('GET /api/users/me?fields=id,login,fullName,email,banned'));
});
