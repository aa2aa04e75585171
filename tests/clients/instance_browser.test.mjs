// The YouTrack instance page in a real browser against the real
// `vorn mcp serve` and the fake YouTrack: a rejected token, a verified save,
// a second test and the removal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const vorn = process.env.VORN_BINARY;
const fakeBinary = process.env.FAKE_YOUTRACK_BINARY;
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function healthy(port) {
  return new Promise((resolve) => {
    const r = request({ host: '127.0.0.1', port, path: '/healthz' }, (res) => resolve(res.statusCode === 200));
    r.on('error', () => resolve(false));
    r.end();
  });
}

const exitOf = (child) => new Promise((resolve) => child.once('exit', resolve));

let dir;
let service;
let fake;
let browser;
let base;
let youtrack;

before(async () => {
  assert.ok(vorn, 'VORN_BINARY must name the vorn binary');
  assert.ok(fakeBinary, 'FAKE_YOUTRACK_BINARY must name the standalone fake YouTrack');
  dir = mkdtempSync(join(tmpdir(), 'vorn-instance-'));
  fake = spawn(fakeBinary, ['--log', join(dir, 'requests.log'),
    join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'instance.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
  youtrack = await new Promise((resolve, reject) => {
    fake.once('error', reject);
    createInterface({ input: fake.stdout }).once('line', resolve);
  });

  const port = await freePort();
  base = `http://localhost:${port}`;
  service = spawn(vorn, ['mcp', 'serve'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      PATH: process.env.PATH,
      MARROW_MASTER_KEY: 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=',
      MARROW_SESSION_KEY: 'HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=',
      MARROW_PUBLIC_BASE_URL: base,
      MARROW_BIND_ADDR: `127.0.0.1:${port}`,
      MARROW_DATABASE_URL: `sqlite://${join(dir, 'marrow.db')}`,
    },
  });
  for (let i = 0; i < 200 && !(await healthy(port)); i++) await new Promise((r) => setTimeout(r, 25));
  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  if (service) {
    const exited = exitOf(service);
    service.kill('SIGINT');
    assert.equal(await exited, 0);
  }
  if (fake) {
    const exited = exitOf(fake);
    fake.kill('SIGTERM');
    await exited;
  }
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
  const exited = exitOf(fake);
  fake.kill('SIGTERM');
  await exited;
  fake = undefined;
  const seen = readFileSync(join(dir, 'requests.log'), 'utf8').trim().split('\n');
  assert.deepEqual(seen, Array(3).fill('GET /api/users/me?fields=id,login,fullName,email,banned'));
});
