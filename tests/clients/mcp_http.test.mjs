// The official SDK client over streamable HTTP against `vorn mcp serve`:
// the handshake, the tool listing with and without an instance, and each
// account's calls reaching its own YouTrack with its stored token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { rejects } from './support.mjs';
import { startService, versionYouTrack } from './web_service.mjs';

let service;
const youTracks = [];
before(async () => { service = await startService(); });
after(async () => {
  youTracks.forEach((yt) => yt.close());
  await service?.stop();
});

async function connect(token) {
  const transport = new StreamableHTTPClientTransport(new URL(service.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'sdk-http-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

async function youTrack(token, build) {
  const yt = await versionYouTrack(token, build);
  youTracks.push(yt);
  return yt;
}

test('initialize, list and call without an instance, then with one', async () => {
  const ann = service.account('ann@example.com', 'ann-token');
  const { client, transport } = await connect('ann-token');
  assert.deepEqual(client.getServerVersion(), { name: 'marrow', version: '0.2.2' });
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 45);
  assert.ok(tools.some((t) => t.name === 'get_server_version'));

  await rejects(client.callTool({ name: 'get_server_version', arguments: {} }), -32600,
    'This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent token) ' +
    `at ${service.base}/instance, then try again.`);

  const yt = await youTrack('perm:ann', '4242');
  service.instance(ann, yt.baseUrl, 'perm:ann');
  const answer = await client.callTool({ name: 'get_server_version', arguments: {} });
  assert.equal(answer.isError, false);
  assert.match(answer.content[0].text, /4242/);
  assert.deepEqual(yt.requests, [{ target: '/api/config?fields=version,build', authorization: 'Bearer perm:ann' }]);
  await transport.terminateSession();
  await client.close();
});

test('two accounts reach their own instances', async () => {
  const accounts = [['cyd@example.com', 'cyd-token', 'perm:cyd', '1001'], ['dee@example.com', 'dee-token', 'perm:dee', '2002']];
  const clients = [];
  for (const [email, token, ytToken, build] of accounts) {
    const yt = await youTrack(ytToken, build);
    service.instance(service.account(email, token), yt.baseUrl, ytToken);
    clients.push({ ...(await connect(token)), build, yt });
  }
  const answers = await Promise.all(clients.map(({ client }) => client.callTool({ name: 'get_server_version', arguments: {} })));
  answers.forEach((answer, i) => {
    assert.match(answer.content[0].text, new RegExp(clients[i].build));
    assert.equal(clients[i].yt.requests.length, 1);
  });
  for (const { client } of clients) await client.close();
});
