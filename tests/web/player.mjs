// What the web tests share: the page the README shows, as it writes it,
// served with the player's files and a recording to headless Chromium,
// and the lines of the frame it shows.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const bundle = join(here, 'node_modules/asciinema-player/dist/bundle');

// The README's page: the indented block that begins with a doctype.
function readmepage() {
	const lines = readFileSync(join(here, '../../README.md'), 'utf8').split('\n');
	const at = lines.findIndex((l) => l.startsWith('    <!DOCTYPE html>'));
	if (at < 0)
		throw new Error('README.md shows no page');
	const page = [];
	for (let i = at; i < lines.length && lines[i].startsWith('    '); i++)
		page.push(lines[i].slice(4));
	return page.join('\n') + '\n';
}

// Runs use(page) on the README's page playing cast at once with the
// player's options, after script (which may listen to window.player); the
// page's body gets data-ended once the recording has played to its end.
// The page is left as it is: what the tests need is added where it calls
// the player, which it does under its own name.
export async function withplayer(cast, options, script, use) {
	const hook = `
let made;
Object.defineProperty(window, 'AsciinemaPlayer', {
	configurable: true,
	get() { return made; },
	set(v) {
		const create = v.create;
		made = Object.assign({}, v, {
			create(src, el, opts) {
				window.player = create(src, el, Object.assign({ autoPlay: true }, ${JSON.stringify(options)}, opts));
				player.addEventListener('ended', () => { document.body.dataset.ended = 'yes'; });
				new Function(${JSON.stringify(script)})();
				return window.player;
			},
		});
	},
});`;
	const site = {
		'/': ['text/html', readmepage()],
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
		await p.addInitScript(hook);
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
