// node lastframe.mjs CAST PNG: plays a recording to its end in
// asciinema-player, in headless Chromium, on a page that embeds it as the
// README shows, set to play at once; prints the lines of the last frame
// and saves a screenshot of it to PNG.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [cast, png] = process.argv.slice(2);
const bundle = join(dirname(fileURLToPath(import.meta.url)),
	'node_modules/asciinema-player/dist/bundle');
const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" type="text/css" href="/asciinema-player.css" />
</head><body>
<div id="demo"></div>
<script src="/asciinema-player.min.js"></script>
<script>
const player = AsciinemaPlayer.create('/text.cast', document.getElementById('demo'), { autoPlay: true });
player.addEventListener('ended', () => { document.body.dataset.ended = 'yes'; });
</script>
</body></html>`;
// The site, served from memory.
const site = {
	'/': ['text/html', page],
	'/asciinema-player.css': ['text/css', readFileSync(join(bundle, 'asciinema-player.css'))],
	'/asciinema-player.min.js': ['text/javascript', readFileSync(join(bundle, 'asciinema-player.min.js'))],
	'/text.cast': ['application/x-asciicast', readFileSync(cast)],
};

const browser = await chromium.launch({
	executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
	args: ['--no-sandbox'],
});
try {
	const p = await browser.newPage({ viewport: { width: 800, height: 400 } });
	await p.route('http://reader.test/**', (route) => {
		const f = site[new URL(route.request().url()).pathname];
		return f ? route.fulfill({ contentType: f[0], body: f[1] }) : route.fulfill({ status: 404 });
	});
	await p.goto('http://reader.test/');
	await p.waitForFunction(() => document.body.dataset.ended, null, { timeout: 60000 });
	// The frame of the last event is drawn on the next animation frame.
	await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
	const lines = await p.$$eval('.ap-line', (ls) => ls.map((l) => l.textContent.replace(/\s+$/, '')));
	await p.locator('.ap-player').screenshot({ path: png });
	process.stdout.write(lines.join('\n') + '\n');
} finally {
	await browser.close();
}
