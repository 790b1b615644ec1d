// node lastframe.mjs CAST PNG: plays a recording to its end in
// asciinema-player, in headless Chromium, on a page that embeds it as the
// README shows, set to play at once; prints the lines of the last frame
// and saves a screenshot of it to PNG.
import { frame, withplayer } from './player.mjs';

const [cast, png] = process.argv.slice(2);

await withplayer(cast, {}, '', async (p) => {
	await p.waitForFunction(() => document.body.dataset.ended, null, { timeout: 60000 });
	const lines = await frame(p);
	await p.locator('.ap-player').screenshot({ path: png });
	process.stdout.write(lines.join('\n') + '\n');
});
