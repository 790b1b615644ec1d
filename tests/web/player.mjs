// What the web tests share: a page that embeds a recording in
// asciinema-player as the README shows, served from memory to headless
// Chromium, and the lines of the frame it shows.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const bundle = join(dirname(fileURLToPath(import.meta.url)),
	'node_modules/asciinema-player/dist/bundle');

// Runs use(page) on a page that plays cast at once with the player's
// options, after script (which may listen to window.player); the page's
// body gets data-ended once the recording has played to its end.
export async function withplayer(cast, options, script, use) {
	const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" type="text/css" href="/asciinema-player.css" />
</head><body>
<div id="demo"></div>
<script src="/asciinema-player.min.js"></script>
<script>
window.player = AsciinemaPlayer.create('/text.cast', document.getElementById('demo'),
	Object.assign({ autoPlay: true }, ${JSON.stringify(options)}));
player.addEventListener('ended', () => { document.body.dataset.ended = 'yes'; });
${script}
</script>
</body></html>`;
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
		await use(p);
	} finally {
		await browser.close();
	}
}

// The lines of the frame, once drawn: on the next animation frame.
export async function frame(p) {
	await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
	return p.$$eval('.ap-line', (ls) => ls.map((l) => l.textContent.replace(/\s+$/, '')));
}
