// A minimal static file server for browser tests.
//
//   node static-server.mjs <folder>
//
// Listens on 127.0.0.1 on a port the system picks and prints "listening on
// <port>" once ready. A path that names a folder is answered with its
// index.html; a missing file gets 404. Runs until killed.

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const root = process.argv[2];
if (!root) {
  process.stderr.write('usage: node static-server.mjs <folder>\n');
  process.exit(2);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.json': 'application/json',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
};

const server = createServer(async (request, response) => {
  const pathname = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  let file = normalize(join(root, pathname));
  if (file !== normalize(root) && !file.startsWith(normalize(root + sep))) {
    response.writeHead(403).end();
    return;
  }
  try {
    if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
    const body = await readFile(file);
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    response.end(body);
  } catch {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 page not found\n');
  }
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening on ${server.address().port}\n`);
});
