// node markers.mjs CAST [key]: plays a recording in asciinema-player, in
// headless Chromium, set to pause on its markers. At each marker it stops
// at, prints the marker's index and label and the lines of the frame there
// (one at the very start is passed as playing begins), and goes on; at the
// end it seeks to the second marker, as the ']' key would from the first,
// and prints the frame again. Given key, it goes on with the space key, as
// a presenter would, and seeks nowhere. Blank lines at the end of a frame
// are left out.
import { frame, withplayer } from './player.mjs';

const [cast, key] = process.argv.slice(2);
const listen = `
window.stops = [];
player.addEventListener('marker', (e) => { stops.push(e.index + ': ' + e.label); });
player.addEventListener('pause', () => { document.body.dataset.paused = String(stops.length); });
`;

// The frame's lines, blank ones at its end left out.
async function shown(p) {
	const lines = await frame(p);
	while (lines.length > 0 && lines[lines.length - 1] === '')
		lines.pop();
	return lines.map((l) => l + '\n').join('');
}

await withplayer(cast, { pauseOnMarkers: true }, listen, async (p) => {
	let out = '';
	for (let i = 0; ; i++) {
		// Paused at marker i, or played to the end past the last.
		await p.waitForFunction((i) => document.body.dataset.paused === String(i + 1) ||
			(document.body.dataset.ended && window.stops.length <= i), i, { timeout: 60000 });
		if (await p.evaluate((i) => window.stops.length <= i, i))
			break;
		out += `marker ${await p.evaluate((i) => window.stops[i], i)}\n` + await shown(p);
		if (key) {
			await p.focus('.ap-wrapper');
			await p.keyboard.press('Space');
		} else
			await p.evaluate(() => window.player.play());
	}
	if (!key) {
		await p.evaluate(() => window.player.seek({ marker: 1 }));
		out += 'seek to marker 1\n' + await shown(p);
	}
	process.stdout.write(out);
});
