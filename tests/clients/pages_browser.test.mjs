// The browser pages in a real browser (Debian's chromium through
// playwright-core): each loads as one self-contained document, shows its
// title and its form fields, and renders to a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const samples = process.env.PAGE_SAMPLES_BINARY;
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

// title, then the names of the inputs and buttons each page's forms hold
const pages = {
  login: ['Sign in - MCP', ['email', 'password']],
  signup: ['Create an account - MCP', ['email', 'password', 'password_confirm']],
  totp_enrol: ['Set up two-factor authentication - MCP', ['enrolment', 'code']],
  totp_reenrol: ['Set up two-factor authentication - MCP', ['enrolment', 'current_password', 'code']],
  totp_verify: ['Two-factor authentication - MCP', ['code']],
  recovery_codes: ['Recovery codes - MCP', []],
  account: ['Account - MCP', ['current_password', 'new_password', 'new_password_confirm', 'password']],
  consent: ['Authorize - MCP', ['client_id', 'state', 'consent']],
  admin: ['Admin - MCP', ['account_id', 'key', 'value']],
  error: ['404 - MCP', []],
  instance: ['YouTrack instance - marrow', ['base_url', 'token', 'label']],
};

let browser;
let dir;

before(async () => {
  assert.ok(samples, 'PAGE_SAMPLES_BINARY must name the page-samples binary');
  assert.ok(existsSync(browserPath), `no browser at ${browserPath}`);
  dir = mkdtempSync(join(tmpdir(), 'vorn-pages-'));
  execFileSync(samples, [dir]);
  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
});

for (const [name, [title, fields]] of Object.entries(pages)) {
  test(`the ${name} page`, async () => {
    const page = await browser.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('pageerror', (e) => errors.push(String(e)));
    const url = pathToFileURL(join(dir, `${name}.html`)).href;
    await page.goto(url);
    assert.equal(await page.title(), title);
    // Nothing but the document itself is loaded, and no script runs.
    assert.deepEqual(requests, [url]);
    assert.deepEqual(errors, []);
    assert.equal(await page.locator('script').count(), 0);
    const names = await page.$$eval('form [name]', (els) => [...new Set(els.map((e) => e.getAttribute('name')))]);
    assert.deepEqual(names.sort(), [...fields].sort());
    // The frame's style applies: cards have their border, the page its width.
    const mainWidth = await page.$eval('body', (b) => getComputedStyle(b).maxWidth);
    assert.equal(mainWidth, '960px');
    const shot = await page.screenshot({ fullPage: true });
    assert.ok(shot.length > 2000, 'the screenshot shows something');
    writeFileSync(join(dir, `${name}.png`), shot);
    await page.close();
  });
}

test('regenerating recovery codes asks for the current password', async () => {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(dir, 'account.html')).href);
  const form = page.locator('form[action="/account/recovery-codes"]');
  assert.deepEqual(await form.locator('[name]').evaluateAll((els) => els.map((e) => e.getAttribute('name'))), [
    'current_password',
  ]);
  assert.equal(await form.locator('input[name=current_password]').getAttribute('type'), 'password');
  assert.equal(await form.locator('input[name=current_password]').getAttribute('required'), '');
  await page.close();
});

test('escaped values stay text in the browser', async () => {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(dir, 'consent.html')).href);
  assert.equal(await page.locator('span.primary').textContent(), 'Claude <desktop>');
  assert.equal(await page.$eval('input[name=state]', (e) => e.value), 's"1');
  await page.close();
});
