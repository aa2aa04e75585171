// The real `vorn mcp serve` for a test file: a free loopback port, a fresh
// database, the test keys; stopped with Ctrl-C, which must end it cleanly.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const vorn = process.env.VORN_BINARY;
export const masterKey = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
export const sessionKey = 'HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';

export function freePort() {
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

export async function startService(env = {}) {
  assert.ok(vorn, 'VORN_BINARY must name the vorn binary');
  const port = await freePort();
  const base = `http://localhost:${port}`;
  const dir = mkdtempSync(join(tmpdir(), 'vorn-serve-'));
  const child = spawn(vorn, ['mcp', 'serve'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      PATH: process.env.PATH,
      MARROW_MASTER_KEY: masterKey,
      MARROW_SESSION_KEY: sessionKey,
      MARROW_PUBLIC_BASE_URL: base,
      MARROW_BIND_ADDR: `127.0.0.1:${port}`,
      MARROW_DATABASE_URL: `sqlite://${join(dir, 'marrow.db')}`,
      ...env,
    },
  });
  for (let i = 0; i < 200 && !(await healthy(port)); i++) await new Promise((r) => setTimeout(r, 25));
  return {
    base,
    port,
    dir,
    database: join(dir, 'marrow.db'),
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      assert.equal(await exited, 0);
    },
  };
}

// The standalone fake YouTrack serving a fixture; its base URL and the log
// of the requests it saw.
export async function startFake(fixture, dir = mkdtempSync(join(tmpdir(), 'vorn-fake-'))) {
  const binary = process.env.FAKE_YOUTRACK_BINARY;
  assert.ok(binary, 'FAKE_YOUTRACK_BINARY must name the standalone fake YouTrack');
  const log = join(dir, 'requests.log');
  const child = spawn(binary, ['--log', log, fixture], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  const fake = {
    url,
    log,
    running: true,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      fake.running = false;
    },
  };
  return fake;
}

// Headless Chromium, the system's own build.
export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
}

// Signs an account up the way the sign-up form does.
export async function signUp(base, email, password) {
  const res = await fetch(`${base}/signup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ email, password, password_confirm: password }),
    redirect: 'manual',
  });
  assert.equal(res.status, 302);
}
