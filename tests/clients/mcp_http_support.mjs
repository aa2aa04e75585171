// The real `vorn mcp serve` for the HTTP client tests: a free port, a fresh
// store, accounts and instances written by the serve-fixture helper.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const masterKey = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const sessionKey = 'HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';
const fixture = process.env.SERVE_FIXTURE_BINARY;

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

// Starts the service; publicBase defaults to http://localhost:PORT.
export async function startService({ publicBase } = {}) {
  assert.ok(process.env.VORN_BINARY, 'VORN_BINARY must name the vorn binary');
  assert.ok(fixture, 'SERVE_FIXTURE_BINARY must name the serve-fixture binary');
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'vorn-mcp-http-'));
  const db = join(dir, 'marrow.db');
  const base = publicBase ?? `http://localhost:${port}`;
  const child = spawn(process.env.VORN_BINARY, ['mcp', 'serve'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      PATH: process.env.PATH, MARROW_MASTER_KEY: masterKey, MARROW_SESSION_KEY: sessionKey,
      MARROW_PUBLIC_BASE_URL: base, MARROW_BIND_ADDR: `127.0.0.1:${port}`, MARROW_DATABASE_URL: `sqlite://${db}`,
    },
  });
  for (let i = 0; i < 400 && !(await healthy(port)); i++) await new Promise((r) => setTimeout(r, 25));
  return {
    port, base,
    url: `http://127.0.0.1:${port}/mcp`,
    // A new account with an access token; gives its id.
    account(email, token) {
      return Number(execFileSync(fixture, [db, 'account', email, token]).toString().trim());
    },
    instance(accountId, baseUrl, token) {
      execFileSync(fixture, [db, 'instance', String(accountId), baseUrl, token], {
        env: { ...process.env, MARROW_MASTER_KEY: masterKey },
      });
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
