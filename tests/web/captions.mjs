// node captions.mjs VTT KIND: parses a WebVTT file with webvtt-parser,
// failing on any error it reports, then loads it into headless Chromium
// as a <track> of that kind (captions, chapters) of a media element and
// prints the cues the browser read, one a line: identifier, start and
// end in milliseconds, and text as it shows, tab-separated; after a cue the
// parser read otherwise (identifier, times, text as written), how it
// read it.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import parserpkg from 'webvtt-parser';

const { WebVTTParser } = parserpkg;
const [file, kind] = process.argv.slice(2);
const vtt = readFileSync(file, 'utf8');

const tree = new WebVTTParser().parse(vtt, kind === 'chapters' ? 'chapters' : 'subtitles/captions/descriptions');
if (tree.errors.length > 0) {
	for (const e of tree.errors)
		console.error(`${file}:${e.line}:${e.col ?? ''}: ${e.message}`);
	process.exit(1);
}

const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<video id="v" preload="none"><track id="t" kind="${kind}" src="/text.vtt" default></video>
<script>
const t = document.getElementById('t');
t.track.mode = 'hidden';
t.addEventListener('load', () => { document.body.dataset.loaded = 'yes'; });
t.addEventListener('error', () => { document.body.dataset.loaded = 'error'; });
</script>
</body></html>`;
const browser = await chromium.launch({
	executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
	args: ['--no-sandbox'],
});
try {
	const p = await browser.newPage();
	await p.route('http://reader.test/**', (route) => {
		const path = new URL(route.request().url()).pathname;
		if (path === '/')
			return route.fulfill({ contentType: 'text/html', body: page });
		if (path === '/text.vtt')
			return route.fulfill({ contentType: 'text/vtt', body: readFileSync(file) });
		return route.fulfill({ status: 404 });
	});
	await p.goto('http://reader.test/');
	await p.waitForFunction(() => document.body.dataset.loaded, null, { timeout: 60000 });
	if (await p.evaluate(() => document.body.dataset.loaded) !== 'yes') {
		console.error(`${file}: the browser could not load it`);
		process.exit(1);
	}
	const cues = await p.evaluate(() => Array.from(document.getElementById('t').track.cues,
		(c) => [c.id, Math.round(c.startTime * 1000), Math.round(c.endTime * 1000), c.text,
			c.getCueAsHTML().textContent]));
	let out = '';
	cues.forEach((c, i) => {
		out += [c[0], c[1], c[2], c[4]].join('\t') + '\n';
		const q = tree.cues[i];
		const p = q && [q.id, Math.round(q.startTime * 1000), Math.round(q.endTime * 1000), q.text];
		if (!p || p.some((v, k) => v !== c[k]))
			out += `parser: ${p ? p.join('\t') : 'no cue'}\n`;
	});
	if (tree.cues.length !== cues.length)
		out += `parser: ${tree.cues.length} cues\n`;
	process.stdout.write(out);
} finally {
	await browser.close();
}
