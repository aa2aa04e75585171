// The comparison server for run.py: an MCP stdio server built with the
// official SDK (resolved from tests/clients), serving `get_server_version`
// as vorn does: one GET of the YouTrack configuration per call, answered as
// pretty JSON. Reads YOUTRACK_BASE_URL and YOUTRACK_TOKEN.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(fileURLToPath(new URL('../../tests/clients/package.json', import.meta.url)));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StdioServerTransport } = require('@modelcontextprotocol/sdk/server/stdio.js');

const base = process.env.YOUTRACK_BASE_URL.replace(/\/+$/, '');
const headers = { Authorization: `Bearer ${process.env.YOUTRACK_TOKEN}`, Accept: 'application/json' };

const server = new McpServer({ name: 'node-bench', version: '1.0.0' });
server.registerTool('get_server_version', { description: 'YouTrack server version and build.', inputSchema: {} },
  async () => {
    const response = await fetch(`${base}/api/config?fields=version,build`, { headers });
    if (!response.ok) throw new Error(`YouTrack answered ${response.status}`);
    return { content: [{ type: 'text', text: JSON.stringify(await response.json(), null, 2) }] };
  });
await server.connect(new StdioServerTransport());
