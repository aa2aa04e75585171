// The MCP conformance suite's server scenarios against `vorn mcp serve`,
// through a loopback proxy that adds the bearer token the suite does not
// send (Host and Origin pass through unchanged).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer, request } from 'node:http';
import { join } from 'node:path';
import { freePort, startService } from './web_service.mjs';

const suite = join(process.cwd(), 'node_modules', '.bin', 'conformance');
const token = 'conformance-token';
let service;
let proxy;
let proxyPort;

before(async () => {
  proxyPort = await freePort();
  proxy = createServer((req, res) => {
    const upstream = request({
      host: '127.0.0.1', port: service.port, method: req.method, path: req.url,
      headers: { ...req.headers, authorization: `Bearer ${token}` },
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  });
  await new Promise((resolve) => proxy.listen(proxyPort, '127.0.0.1', resolve));
  // The origin the suite sends is the proxy's, so that is the public base URL.
  service = await startService({ publicBase: `http://127.0.0.1:${proxyPort}` });
  service.account('conformance@example.com', token);
});

after(async () => {
  proxy?.closeAllConnections();
  proxy?.close();
  await service?.stop();
});

function run(scenario) {
  return new Promise((resolve) => {
    execFile(suite, ['server', '--url', `http://127.0.0.1:${proxyPort}/mcp`, '--scenario', scenario],
      { timeout: 60000 }, (error, stdout, stderr) => resolve({ code: error ? error.code ?? 1 : 0, out: stdout + stderr }));
  });
}

for (const scenario of ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection', 'server-sse-multiple-streams']) {
  test(scenario, async () => {
    const { code, out } = await run(scenario);
    assert.equal(code, 0, out);
    assert.doesNotMatch(out, /FAILURE|WARNING/, out);
  });
}
