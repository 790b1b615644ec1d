// node markers.mjs CAST: plays a recording in asciinema-player, in headless
// Chromium, set to pause on its markers. At each marker it stops at, prints
// the marker's index and label and the lines of the frame there (one at
// the very start is passed as playing begins); at the end it seeks
// to the second marker, as the ']' key would from the first, and prints
// the frame again. Blank lines at the end of a frame are left out.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [cast] = process.argv.slice(2);
const bundle = join(dirname(fileURLToPath(import.meta.url)),
	'node_modules/asciinema-player/dist/bundle');
const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" type="text/css" href="/asciinema-player.css" />
</head><body>
<div id="demo"></div>
<script src="/asciinema-player.min.js"></script>
<script>
window.stops = [];
window.player = AsciinemaPlayer.create('/text.cast', document.getElementById('demo'),
	{ autoPlay: true, pauseOnMarkers: true });
player.addEventListener('marker', (e) => { stops.push(e.index + ': ' + e.label); });
player.addEventListener('pause', () => { document.body.dataset.paused = String(stops.length); });
player.addEventListener('ended', () => { document.body.dataset.ended = 'yes'; });
</script>
</body></html>`;
const site = {
	'/': ['text/html', page],
	'/asciinema-player.css': ['text/css', readFileSync(join(bundle, 'asciinema-player.css'))],
	'/asciinema-player.min.js': ['text/javascript', readFileSync(join(bundle, 'asciinema-player.min.js'))],
	'/text.cast': ['application/x-asciicast', readFileSync(cast)],
};

// The lines of the frame, once drawn: on the next animation frame.
async function frame(p) {
	await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
	const lines = await p.$$eval('.ap-line', (ls) => ls.map((l) => l.textContent.replace(/\s+$/, '')));
	while (lines.length > 0 && lines[lines.length - 1] === '')
		lines.pop();
	return lines.map((l) => l + '\n').join('');
}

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
	let out = '';
	for (let i = 0; ; i++) {
		// Paused at marker i, or played to the end past the last.
		await p.waitForFunction((i) => document.body.dataset.paused === String(i + 1) ||
			(document.body.dataset.ended && window.stops.length <= i), i, { timeout: 60000 });
		if (await p.evaluate((i) => window.stops.length <= i, i))
			break;
		out += `marker ${await p.evaluate((i) => window.stops[i], i)}\n` + await frame(p);
		await p.evaluate(() => window.player.play());
	}
	await p.evaluate(() => window.player.seek({ marker: 1 }));
	out += 'seek to marker 1\n' + await frame(p);
	process.stdout.write(out);
} finally {
	await browser.close();
}
