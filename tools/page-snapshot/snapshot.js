#!/usr/bin/env node
// Renders HTML pages in headless Chromium (Debian's chromium, found on PATH) and writes their page
// descriptions: every element with its attributes, rendered text, live value, computed style and
// layout rectangle in page coordinates, as the host's in-memory documents load them.
//
//   snapshot.js PAGE.html [OUT.json]   render one page (to stdout without OUT)
//   snapshot.js --write DIR            render every DIR/*.html next to it as *.json
//   snapshot.js --check DIR            render every DIR/*.html and fail when a committed *.json differs
//   snapshot.js --batch LIST OUTDIR    render every page LIST names (lines "name<TAB>url<TAB>file.html")
//                                      under its url into OUTDIR/NAME.json, with one browser; each
//                                      rendering is kept in OUTDIR/.cache by the digest of url and
//                                      markup, so a page is rendered once; a page that fails is named
//                                      and skipped
//
// A page names the address it is served under in <meta name="kivora-snapshot-url" content="...">,
// so that its URL is the same on every machine.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const VIEWPORT = { width: 1280, height: 800 };
const DEFAULT_URL = 'https://pages.kivora.test/';

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (_) {
      // not here
    }
  }
  return null;
}

function pageUrlOf(html) {
  const match = /<meta\s+name="kivora-snapshot-url"\s+content="([^"]+)"/i.exec(html);
  return match ? match[1] : DEFAULT_URL;
}

// Runs inside the page.
function describeDocument() {
  const round = (v) => Math.round(v);
  const collapse = (s) => s.replace(/\s+/g, ' ').trim();
  const inherited = ['direction', 'visibility'];
  const defaults = { direction: 'ltr', visibility: 'visible' };
  const textless = new Set(['STYLE', 'SCRIPT', 'HEAD', 'META', 'LINK', 'TITLE']);

  function allText(el) {
    let out = '';
    for (const child of el.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) out += child.data;
      else if (child.nodeType === Node.ELEMENT_NODE && !textless.has(child.tagName)) out += ' ' + allText(child) + ' ';
    }
    return out;
  }

  function defaultSelectedIndex(select) {
    const options = Array.from(select.options);
    const marked = options.findIndex((o) => o.hasAttribute('selected'));
    if (marked >= 0) return marked;
    return options.length === 0 || select.multiple ? -1 : 0;
  }

  function describe(el, parentStyle) {
    const node = { tag: el.tagName };
    if (el.attributes.length) node.attributes = Array.from(el.attributes, (a) => [a.name, a.value]);
    const r = el.getBoundingClientRect();
    const x = window.scrollX, y = window.scrollY;
    node.rect = r.width === 0 && r.height === 0 && r.left === 0 && r.top === 0
        ? [0, 0, 0, 0]
        : [round(r.left + x), round(r.top + y), round(r.right + x), round(r.bottom + y)];
    if (!textless.has(el.tagName)) {
      const text = el.innerText !== undefined ? el.innerText : el.textContent;
      if (text) node.text = text;
      // All text of the subtree, hidden parts included (blanks collapsed; style sheets and scripts are not text).
      const all = collapse(allText(el));
      if (all !== collapse(text || '')) node.textContent = all;
    }
    const tag = el.tagName;
    if (tag === 'INPUT') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      const attribute = el.getAttribute('value');
      const initial = attribute !== null ? attribute : (type === 'checkbox' || type === 'radio' ? 'on' : '');
      if (el.value !== initial) node.value = el.value;
      if ((type === 'checkbox' || type === 'radio') && el.checked !== el.hasAttribute('checked')) node.checked = el.checked;
    } else if (tag === 'TEXTAREA') {
      if (el.value !== (node.text || '')) node.value = el.value;
    } else if (tag === 'SELECT') {
      if (el.selectedIndex !== defaultSelectedIndex(el)) node.selectedIndex = el.selectedIndex;
    }
    const computed = getComputedStyle(el);
    const style = { display: computed.display };
    for (const name of inherited) {
      const value = computed.getPropertyValue(name);
      if (value !== (parentStyle ? parentStyle[name] : defaults[name])) style[name] = value;
    }
    node.style = style;
    const own = {};
    for (const name of inherited) own[name] = computed.getPropertyValue(name);
    if (el.children.length) node.children = Array.from(el.children, (child) => describe(child, own));
    return node;
  }

  return {
    url: document.URL,
    referrer: document.referrer,
    title: document.title,
    root: describe(document.documentElement, null),
  };
}

// JSON with short arrays and objects on one line, so a description reads one element a line.
function format(value, indent = '') {
  const flat = JSON.stringify(value);
  if (flat.length <= 100 || value === null || typeof value !== 'object') return flat;
  const inner = indent + '  ';
  if (Array.isArray(value)) return '[\n' + value.map((v) => inner + format(v, inner)).join(',\n') + '\n' + indent + ']';
  const entries = Object.keys(value).map((k) => inner + JSON.stringify(k) + ': ' + format(value[k], inner));
  return '{\n' + entries.join(',\n') + '\n' + indent + '}';
}

const PAGE_TIMEOUT_MS = 20000;

async function render(browser, htmlPath, givenUrl) {
  const html = fs.readFileSync(htmlPath, 'utf8');
  const url = givenUrl || pageUrlOf(html);
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1, locale: 'en-US' });
  try {
    const page = await context.newPage();
    // The page is served under its own address, and nothing else is fetched.
    await page.route('**/*', (route) => {
      if (route.request().url() === url.split('#')[0]) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
      return route.abort();
    });
    await page.goto(url, { waitUntil: 'load', timeout: PAGE_TIMEOUT_MS });
    // A page whose own script never yields must not hold the run.
    const description = await Promise.race([
      page.evaluate(describeDocument),
      new Promise((_, reject) => setTimeout(() => reject(new Error('the page did not answer')), PAGE_TIMEOUT_MS)),
    ]);
    return format(description) + '\n';
  } finally {
    await context.close();
  }
}

function htmlFiles(dir) {
  return fs.readdirSync(dir).filter((f) => f.endsWith('.html')).sort().map((f) => path.join(dir, f));
}

function jsonPathOf(htmlPath) {
  return htmlPath.replace(/\.html$/, '.json');
}

function firstDifference(a, b) {
  const left = a.split('\n'), right = b.split('\n');
  for (let i = 0; i < Math.max(left.length, right.length); ++i)
    if (left[i] !== right[i]) return `line ${i + 1}:\n  committed: ${left[i]}\n  rendered:  ${right[i]}`;
  return 'no difference';
}

function readBatchList(listPath) {
  return fs.readFileSync(listPath, 'utf8').split('\n').filter((line) => line.trim() !== '').map((line) => {
    const [name, url, file] = line.split('\t');
    return { name, url, file };
  });
}

const BATCH_WORKERS = 4;

// Renders the pages of LIST, a few at a time in one browser; the browser is started again when a
// page takes it down.
async function renderBatch(launch, listPath, outDir) {
  const pages = readBatchList(listPath);
  const cacheDir = path.join(outDir, '.cache');
  fs.mkdirSync(cacheDir, { recursive: true });
  let browser = null, starting = null, next = 0, done = 0, rendered = 0, cached = 0;
  const failed = [];
  const browserUp = async () => {
    if (browser && browser.isConnected()) return browser;
    if (!starting) starting = launch().then((b) => { browser = b; starting = null; return b; });
    return starting;
  };
  const one = async ({ name, url, file }) => {
    const out = path.join(outDir, `${name}.json`);
    try {
      if (!name || !url || !file) throw new Error('the list line needs a name, a url and a file');
      const html = fs.readFileSync(file);
      const digest = crypto.createHash('sha256').update(url).update('\0').update(html).digest('hex');
      const cachePath = path.join(cacheDir, `${digest}.json`);
      if (fs.existsSync(cachePath)) {
        ++cached;
      } else {
        const description = await render(await browserUp(), file, url);
        fs.writeFileSync(cachePath + '.part', description);
        fs.renameSync(cachePath + '.part', cachePath);
        ++rendered;
      }
      fs.copyFileSync(cachePath, out);
    } catch (error) {
      failed.push(name);
      fs.rmSync(out, { force: true });
      process.stderr.write(`\n${name}: not rendered: ${error.message.split('\n')[0]}\n`);
    }
    ++done;
    process.stderr.write(`\rrendered ${done}/${pages.length} (${cached} cached, ${failed.length} failed)   `);
  };
  const worker = async () => {
    while (next < pages.length) await one(pages[next++]);
  };
  try {
    await Promise.all(Array.from({ length: BATCH_WORKERS }, worker));
  } finally {
    if (browser) await browser.close();
  }
  process.stderr.write(`\nrendered ${rendered}, from the cache ${cached}, failed ${failed.length} of ${pages.length} pages\n`);
  return 0;
}

async function main() {
  const args = process.argv.slice(2);
  const batch = args[0] === '--batch';
  if (args.length === 0 || (batch ? args.length !== 3 : args.length > 2)) {
    console.error('usage: snapshot.js PAGE.html [OUT.json] | --write DIR | --check DIR | --batch LIST OUTDIR');
    return 2;
  }
  const executablePath = findOnPath('chromium');
  if (!executablePath) {
    console.error('snapshot.js: chromium is not on PATH (Debian: apt-get install chromium)');
    return 2;
  }
  const launchArgs = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const launch = () => chromium.launch({ executablePath, headless: true, args: launchArgs });
  if (args[0] === '--batch') return renderBatch(launch, args[1], args[2]);
  const browser = await launch();
  try {
    if (args[0] === '--write' || args[0] === '--check') {
      if (args.length !== 2) throw new Error(`${args[0]} needs a folder`);
      let differing = 0;
      for (const htmlPath of htmlFiles(args[1])) {
        const rendered = await render(browser, htmlPath);
        const jsonPath = jsonPathOf(htmlPath);
        if (args[0] === '--write') {
          fs.writeFileSync(jsonPath, rendered);
          console.log(`wrote ${jsonPath}`);
          continue;
        }
        const committed = fs.existsSync(jsonPath) ? fs.readFileSync(jsonPath, 'utf8') : '';
        if (committed === rendered) {
          console.log(`same     ${path.basename(jsonPath)}`);
        } else {
          ++differing;
          console.log(`DIFFERS  ${path.basename(jsonPath)}: ${committed ? firstDifference(committed, rendered) : 'not committed'}`);
        }
      }
      return differing === 0 ? 0 : 1;
    }
    const rendered = await render(browser, args[0]);
    if (args[1]) fs.writeFileSync(args[1], rendered);
    else process.stdout.write(rendered);
    return 0;
  } finally {
    await browser.close();
  }
}

main().then((code) => process.exit(code), (error) => {
  console.error(`snapshot.js: ${error.message}`);
  process.exit(1);
});
