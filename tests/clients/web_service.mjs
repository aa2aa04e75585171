// The real `vorn mcp serve` for a test file: a free loopback port, a fresh
// database, the test keys; stopped with Ctrl-C, which must end it cleanly.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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
    const r = request({ host: '127.0.0.1', port, path: '/healthz' }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    r.on('error', () => resolve(false));
    r.end();
  });
}

// publicBase defaults to http://localhost:PORT.
export async function startService({ env = {}, publicBase } = {}) {
  assert.ok(vorn, 'VORN_BINARY must name the vorn binary');
  const port = await freePort();
  const base = publicBase ?? `http://localhost:${port}`;
  const dir = mkdtempSync(join(tmpdir(), 'vorn-serve-'));
  const database = join(dir, 'marrow.db');
  const child = spawn(vorn, ['mcp', 'serve'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      PATH: process.env.PATH,
      MARROW_MASTER_KEY: masterKey,
      MARROW_SESSION_KEY: sessionKey,
      MARROW_PUBLIC_BASE_URL: base,
      MARROW_BIND_ADDR: `127.0.0.1:${port}`,
      MARROW_DATABASE_URL: `sqlite://${database}`,
      ...env,
    },
  });
  for (let i = 0; i < 400 && !(await healthy(port)); i++) await new Promise((r) => setTimeout(r, 25));
  const fixture = (args, options) => {
    assert.ok(process.env.SERVE_FIXTURE_BINARY, 'SERVE_FIXTURE_BINARY must name the serve-fixture binary');
    return execFileSync(process.env.SERVE_FIXTURE_BINARY, [database, ...args], options).toString().trim();
  };
  return {
    base,
    port,
    dir,
    database,
    url: `http://127.0.0.1:${port}/mcp`,
    // A new account with an access token; gives its id.
    account(email, token) {
      return Number(fixture(['account', email, token]));
    },
    instance(accountId, baseUrl, token) {
      fixture(['instance', String(accountId), baseUrl, token], { env: { ...process.env, MARROW_MASTER_KEY: masterKey } });
    },
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      assert.equal(await exited, 0);
    },
  };
}

// A stand-in YouTrack on 127.0.0.1 that answers /api/config only to its own
// token; `requests` holds the target and Authorization of each request.
export async function versionYouTrack(token, build) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ target: req.url, authorization: req.headers.authorization });
    req.resume();
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"error":"unauthorized"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' })
      .end(JSON.stringify({ version: '2026.1', build, $type: 'ApplicationConfig' }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { baseUrl: `http://127.0.0.1:${server.address().port}`, requests, close: () => { server.closeAllConnections(); server.close(); } };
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
