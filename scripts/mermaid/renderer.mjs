// The Mermaid renderer of the document viewer: one headless chromium page
// with mermaid loaded from the local bundle, answering requests read from
// standard input, one JSON object a line, with one JSON line each on
// standard output:
//   {"id": 1, "op": "render", "source": "...", "dark": true}  -> {"id": 1, "svg": "..."} | {"id": 1, "error": "..."}
//   {"id": 2, "op": "parse", "source": "..."}                  -> {"id": 2, "valid": true}
// The page loads nothing from the network: every request but the page's own
// is refused. Diagrams are drawn with securityLevel "strict" and labels as
// SVG text.

import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer');
const bundle = readFileSync(require.resolve('mermaid/dist/mermaid.min.js'), 'utf8');

const browser = await puppeteer.launch({
  executablePath: process.env.TARNWICK_CHROMIUM || '/usr/bin/chromium',
  headless: 'shell',
  args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
});
const page = await browser.newPage();
await page.setRequestInterception(true);
page.on('request', (r) => (r.url().startsWith('data:') || r.url() === 'about:blank' ? r.continue() : r.abort()));
await page.setContent('<!doctype html><html><body></body></html>');
await page.addScriptTag({ content: bundle });

async function answer(request) {
  if (request.op === 'parse') {
    const valid = await page.evaluate(async (source) => {
      try {
        return (await window.mermaid.parse(source, { suppressErrors: true })) !== false;
      } catch (e) {
        return false;
      }
    }, request.source);
    return { id: request.id, valid };
  }
  const out = await page.evaluate(
    async (source, dark, n) => {
      window.mermaid.initialize({
        startOnLoad: false,
        securityLevel: 'strict',
        theme: dark ? 'dark' : 'default',
        htmlLabels: false,
        flowchart: { htmlLabels: false },
      });
      try {
        const { svg } = await window.mermaid.render('tarnwick-diagram-' + n, source);
        return { svg };
      } catch (e) {
        document.querySelectorAll('[id^="dtarnwick-diagram-"]').forEach((el) => el.remove());
        return { error: String((e && e.message) || e) };
      }
    },
    request.source,
    !!request.dark,
    request.id,
  );
  return { id: request.id, ...out };
}

const lines = createInterface({ input: process.stdin });
process.stdout.write(JSON.stringify({ id: 0, ready: true }) + '\n');
for await (const line of lines) {
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    continue;
  }
  let reply;
  try {
    reply = await answer(request);
  } catch (e) {
    reply = { id: request.id, error: String((e && e.message) || e) };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
}
await browser.close();
