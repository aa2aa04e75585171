// The whole OAuth flow as an MCP client runs it: the official SDK's client
// is refused at /mcp, its provider discovers the service, registers, sends a
// real browser through sign-in and consent, exchanges the code, connects,
// and rotates the refresh token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { auth, UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { launchBrowser, freePort, signUp, startService } from './web_service.mjs';

const password = 'correct horse battery';
let service;
let browser;

// The loopback callback a desktop client listens on: it keeps what arrives.
async function callbackServer() {
  const port = await freePort();
  const hits = [];
  const server = createServer((req, res) => {
    // The browser may also ask for a favicon.
    const url = new URL(req.url, `http://127.0.0.1:${port}`);
    if (url.pathname === '/callback') hits.push(url);
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end('You may close this window.');
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}/callback`, hits, close: () => new Promise((r) => server.close(r)) };
}

// An OAuthClientProvider that keeps everything in memory and remembers
// where it was told to send the browser.
function memoryProvider(redirectUrl) {
  const kept = { client: undefined, tokens: undefined, verifier: undefined, authorizationUrl: undefined };
  return {
    kept,
    get redirectUrl() { return redirectUrl; },
    get clientMetadata() {
      return {
        client_name: 'SDK flow test',
        redirect_uris: [redirectUrl],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        token_endpoint_auth_method: 'none',
      };
    },
    state: () => 'state-123',
    clientInformation: () => kept.client,
    saveClientInformation: (info) => { kept.client = info; },
    tokens: () => kept.tokens,
    saveTokens: (tokens) => { kept.tokens = tokens; },
    redirectToAuthorization: (url) => { kept.authorizationUrl = url; },
    saveCodeVerifier: (verifier) => { kept.verifier = verifier; },
    codeVerifier: () => kept.verifier,
  };
}

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

test('discovery, registration, sign-in, consent, code exchange and refresh', async () => {
  const { base } = service;
  const serverUrl = `${base}/mcp`;
  await signUp(base, 'ann@example.com', password);
  const callback = await callbackServer();
  try {
    const provider = memoryProvider(callback.url);
    const transport = () => new StreamableHTTPClientTransport(new URL(serverUrl), { authProvider: provider });
    const refused = transport();
    await assert.rejects(new Client({ name: 'flow', version: '1.0.0' }).connect(refused), UnauthorizedError);
    assert.ok(provider.kept.client?.client_id, 'the client registered itself');
    const target = provider.kept.authorizationUrl;
    assert.equal(`${target.origin}${target.pathname}`, `${base}/authorize`);
    assert.equal(target.searchParams.get('code_challenge_method'), 'S256');

    // The browser step: not signed in, so sign-in first, then back to consent.
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(target.href);
    assert.equal(page.url(), `${base}/login`);
    await page.fill('input[name=email]', 'ann@example.com');
    await page.fill('input[name=password]', password);
    await Promise.all([page.waitForURL((u) => u.pathname === '/authorize'), page.click('button:has-text("Sign in")')]);
    assert.equal(await page.title(), 'Authorize - MCP');
    assert.match(await page.locator('main').textContent(), /SDK flow test is requesting access/);
    await Promise.all([page.waitForURL((u) => u.href.startsWith(callback.url)), page.click('button:has-text("Authorize")')]);
    await context.close();

    assert.equal(callback.hits.length, 1);
    const answer = callback.hits[0].searchParams;
    assert.equal(answer.get('state'), 'state-123');
    const code = answer.get('code');
    assert.match(code, /^[A-Za-z0-9_-]{43}$/);

    await refused.finishAuth(code);
    const verifier = provider.kept.verifier;
    const first = provider.kept.tokens;
    assert.equal(first.token_type, 'Bearer');
    assert.equal(first.expires_in, 3600);
    assert.ok(first.refresh_token);

    const client = new Client({ name: 'flow', version: '1.0.0' });
    await client.connect(transport());
    assert.equal(client.getServerVersion().name, 'marrow');
    assert.equal((await client.listTools()).tools.length, 45);
    await client.close();

    // With tokens held, the provider refreshes; the old refresh token is spent.
    assert.equal(await auth(provider, { serverUrl }), 'AUTHORIZED');
    const second = provider.kept.tokens;
    assert.notEqual(second.refresh_token, first.refresh_token);
    assert.notEqual(second.access_token, first.access_token);
    const form = (fields) => fetch(`${base}/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(fields),
    });
    const clientId = provider.kept.client.client_id;

    // The spent token presented again is a copy in other hands: refused, and
    // the pair that replaced it ends with it, so the client must authorize anew.
    const reuse = await form({ grant_type: 'refresh_token', refresh_token: first.refresh_token, client_id: clientId });
    assert.equal(reuse.status, 400);
    assert.equal(reuse.headers.get('cache-control'), 'no-store');
    assert.equal((await reuse.json()).error, 'invalid_grant');
    const bearer = await fetch(serverUrl, {
      method: 'POST',
      headers: { Authorization: `Bearer ${second.access_token}`, 'Content-Type': 'application/json',
                 Accept: 'application/json, text/event-stream' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(bearer.status, 401);
    // The SDK's own refresh of the held pair is refused as well.
    await assert.rejects(new Client({ name: 'flow', version: '1.0.0' }).connect(transport()),
      { name: 'InvalidGrantError', message: 'refresh token is invalid, expired, or revoked' });

    // A code is good once.
    const again = await form({
      grant_type: 'authorization_code', code, client_id: clientId,
      redirect_uri: callback.url, code_verifier: verifier,
    });
    assert.equal(again.status, 400);
    assert.deepEqual(await again.json(),
      { error: 'invalid_grant', error_description: 'authorization code is expired or already used' });
  } finally {
    await callback.close();
  }
});
