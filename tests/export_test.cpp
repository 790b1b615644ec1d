// pacekit vtt, srt and ssml: captions and speech of a text from the run
// cast makes, and what real clients make of them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "fake.h"

// The characters of UTF-8 s, one code point each.
static std::vector<uint32_t>
codepoints(const std::string &s)
{
	std::vector<uint32_t> v;
	for (size_t i = 0; i < s.size();) {
		unsigned char c = (unsigned char)s[i];
		int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
		uint32_t u = n == 1 ? c : c & (0x7f >> n);
		for (int k = 1; k < n && i + k < s.size(); k++)
			u = u << 6 | ((unsigned char)s[i + k] & 0x3f);
		v.push_back(u);
		i += n;
	}
	return v;
}

// A character the terminal got, when.
struct got {
	int64_t us;
	uint32_t c;
};

// The characters of a recording's output events that are no blank nor
// control, each at its event's time in microseconds.
static std::vector<got>
castchars(const std::string &cast)
{
	std::vector<got> v;
	for (const std::string &l : lines(cast)) {
		long long s, us;
		size_t p = l.find(", \"o\", \"");
		if (p == std::string::npos || sscanf(l.c_str(), "[%lld.%6lld", &s, &us) != 2)
			continue;
		std::string data;
		for (p += 8; p < l.size() && l[p] != '"'; p++) {
			if (l[p] != '\\')
				data += l[p];
			else if (l[++p] == 'u')
				p += 4, data += ' ';
			else
				data += l[p] == '"' || l[p] == '\\' ? l[p] : ' ';
		}
		for (uint32_t c : codepoints(data))
			if (c > ' ')
				v.push_back({ s * 1000000 + us, c });
	}
	return v;
}

// A cue: its identifier, start and end in ms, text.
struct cue {
	std::string id;
	int64_t from, to;
	std::string text;
};

static int64_t
ms(const char *t)
{
	long long h, m, s, f;
	char sep;
	if (sscanf(t, "%lld:%lld:%lld%c%lld", &h, &m, &s, &sep, &f) != 5)
		return -1;
	return ((h * 60 + m) * 60 + s) * 1000 + f;
}

// The cues of WebVTT or SubRip as pacekit writes them, one text line each.
static std::vector<cue>
cues(const std::string &file)
{
	std::vector<cue> v;
	std::vector<std::string> l = lines(file);
	size_t i = l.size() > 0 && l[0] == "WEBVTT" ? 2 : 0;
	while (i + 2 < l.size()) {
		std::string &t = l[i + 1];
		v.push_back({ l[i], ms(t.c_str()), ms(t.c_str() + t.find(" --> ") + 5), l[i + 2] });
		i += 4;
	}
	return v;
}

static std::string
unescaped(std::string s)
{
	static const char *const ents[][2] = { { "&lt;", "<" }, { "&gt;", ">" }, { "&amp;", "&" } };
	for (const auto &e : ents)
		for (size_t p; (p = s.find(e[0])) != std::string::npos;)
			s.replace(p, strlen(e[0]), e[1]);
	return s;
}

// Texts whose lines fit 80 columns, so that a recording shows each
// character once: pauses, every delay key, random and swaying ones, a
// sentence cut into cues, Windows-1252.
static const struct {
	const char *text, *args;
} timed[] = {
	// text, arguments
	{ "[c30w60b400]One two. Three four!\n\n[p800]Five six? Seven.\n", "" },
	{ "[cR60/40wR200/150bR900/500]Words at random. More of them here. And more!\n", "" },
	{ "[cR60/40wR200/150bR900/500]Words at random. More of them here. And more!\n", "--seed 12345" },
	{ "[cS40/30/700w90]Swaying along the line; and on, and on. Still: on.\n", "--speed 1.5" },
	{ "[c10l300]a sentence that goes on and on over\nthe line ends of the text without end\n"
	  "and without a stop for more than eighty characters in all\n", "" },
	{ "[c20s250]Caf\xe9 cr\xe8me \xab oui \xbb, \x93quoted\x94 & <tagged> --> so.\n", "--gap 700 t.txt" },
};

// Each cue starts, to the millisecond, when the recording of the same
// seed shows its first character, and the cues hold every character the
// recording shows, in order; a sentence past 80 characters is cut at a
// word's end. SubRip has the same cues.
TEST(Export, CuesStartWithCast)
{
	scratchdir();
	for (const auto &t : timed) {
		SCOPED_TRACE(t.text + std::string(" ") + t.args);
		writefile("t.txt", t.text);
		std::string args = std::string(t.args) + " t.txt";
		ran cast = pacekit("cast " + args), vtt = pacekit("vtt " + args), srt = pacekit("srt " + args);
		ASSERT_EQ(cast.status, 0) << cast.err;
		ASSERT_EQ(vtt.status, 0) << vtt.err;
		ASSERT_EQ(srt.status, 0) << srt.err;
		std::vector<got> shown = castchars(cast.out);
		std::vector<cue> v = cues(vtt.out), s = cues(srt.out);
		ASSERT_EQ(v.size(), s.size());
		size_t k = 0;
		for (size_t i = 0; i < v.size(); i++) {
			SCOPED_TRACE(v[i].id + " " + v[i].text);
			EXPECT_EQ(s[i].id, std::to_string(i + 1));
			EXPECT_EQ(s[i].from, v[i].from);
			EXPECT_EQ(s[i].to, v[i].to);
			EXPECT_LE(codepoints(unescaped(v[i].text)).size(), 80u);
			EXPECT_LT(v[i].from, v[i].to);
			// Within a text each ends where the next starts.
			if (i > 0 && v[i - 1].id.substr(0, 3) == v[i].id.substr(0, 3)) {
				EXPECT_EQ(v[i - 1].to, v[i].from);
			}
			bool first = true;
			for (uint32_t c : codepoints(unescaped(v[i].text))) {
				if (c == ' ')
					continue;
				ASSERT_LT(k, shown.size());
				EXPECT_EQ(c, shown[k].c) << "character " << k;
				if (first) {
					EXPECT_EQ(v[i].from, (shown[k].us + 500) / 1000);
				}
				first = false;
				k++;
			}
		}
		EXPECT_EQ(k, shown.size()) << "characters the captions lack";
	}
}

// The same seed gives the same schedule in every run; another seed
// another one, where R draws.
TEST(Export, Seed)
{
	scratchdir();
	writefile("t.txt", timed[1].text);
	for (const char *cmd : { "cast --gap 0", "vtt", "srt", "ssml --break-min 1" }) {
		SCOPED_TRACE(cmd);
		std::string a = pacekit(cmd + std::string(" t.txt")).out;
		std::string b = pacekit(cmd + std::string(" --seed=1 t.txt")).out;
		std::string c = pacekit(cmd + std::string(" --seed 2 t.txt")).out;
		// A recording's header has the time it was made.
		if (!strncmp(cmd, "cast", 4)) {
			a = a.substr(a.find('\n'));
			b = b.substr(b.find('\n'));
			c = c.substr(c.find('\n'));
		}
		EXPECT_EQ(a, b);
		EXPECT_NE(a, c);
	}
	EXPECT_EQ(pacekit("vtt --seed -1 t.txt").err,
		"pacekit: --seed: '-1' is no seed from 0 to 4294967295\n"
		"usage: pacekit COMMAND [OPTION]... FILE...\nTry 'pacekit --help' for more.\n");
}

// What a cue holds: the sentence as it shows, markup left out, line ends
// and blanks as one blank, controls as the terminal's glyphs, & < >
// escaped; cut at word ends past 80 characters, a longer word at 80; a
// cue of each text's own, the last to its end, before the gap. A chapter
// is a paragraph, labelled with its first words. Played at full speed, a
// cue still lasts a millisecond.
TEST(Export, CaptionText)
{
	static const struct {
		const char *text, *args, *vtt;
	} cases[] = {
		{ "[c10]A & B <c> --> d.\n  Next\tline, same sentence.\n\nPara two is [p500]here. And\x01" "bell\x07.",
		  "--gap 100 t.txt t.txt",
		  "t1-s1\n00:00:00.011 --> 00:00:00.209\nA &amp; B &lt;c&gt; --&gt; d.\n\n"
		  "t1-s2\n00:00:00.209 --> 00:00:00.473\nNext line, same sentence.\n\n"
		  "t1-s3\n00:00:00.473 --> 00:00:01.165\nPara two is here.\n\n"
		  "t1-s4\n00:00:01.165 --> 00:00:01.264\nAnd\xe2\x98\xba" "bell.\n\n"
		  "t2-s1\n00:00:01.374 --> 00:00:01.571\nA &amp; B &lt;c&gt; --&gt; d.\n\n"
		  "t2-s2\n00:00:01.571 --> 00:00:01.835\nNext line, same sentence.\n\n"
		  "t2-s3\n00:00:01.835 --> 00:00:02.527\nPara two is here.\n\n"
		  "t2-s4\n00:00:02.527 --> 00:00:02.626\nAnd\xe2\x98\xba" "bell.\n\n" },
		{ "[c10]A & B <c> --> d.\n  Next\tline, same sentence.\n\nPara two is [p500]here. And\x01" "bell\x07.",
		  "--chapters t.txt",
		  "t1-p1\n00:00:00.011 --> 00:00:00.473\nA &amp; B &lt;c&gt; --&gt; d. Next line, same\n\n"
		  "t1-p2\n00:00:00.473 --> 00:00:01.264\nPara two is here. And\xe2\x98\xba" "bell.\n\n" },
		{ "Full speed. All of it!\n", "t.txt",
		  "t1-s1\n00:00:00.000 --> 00:00:00.001\nFull speed.\n\n"
		  "t1-s2\n00:00:00.000 --> 00:00:00.001\nAll of it!\n\n" },
		{ "[c10]xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx word word end.\n",
		  "t.txt",
		  "t1-s1\n00:00:00.011 --> 00:00:00.813\n"
		  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n\n"
		  "t1-s1-2\n00:00:00.813 --> 00:00:01.077\nxxxxxxxxxx word word end.\n\n" },
		{ "[c10]word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12 word13 "
		  "word14 word15 word16 word17 word18 word19 word20\n", "t.txt",
		  "t1-s1\n00:00:00.011 --> 00:00:00.769\n"
		  "word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n\n"
		  "t1-s1-2\n00:00:00.769 --> 00:00:01.330\nword13 word14 word15 word16 word17 word18 word19 word20\n\n" },
		{ "\n\n[p1000]\n", "t.txt", "" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text + std::string(" ") + t.args);
		writefile("t.txt", t.text);
		ran r = pacekit("vtt " + std::string(t.args));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "WEBVTT\n\n" + std::string(t.vtt));
	}
	// SubRip: numbered, comma decimals, nothing escaped.
	writefile("t.txt", cases[0].text);
	std::string srt = "1\n00:00:00,011 --> 00:00:00,209\nA & B <c> --> d.\n\n"
		"2\n00:00:00,209 --> 00:00:00,473\n";
	EXPECT_EQ(pacekit("srt t.txt").out.substr(0, srt.size()), srt);
	// Hours past two digits.
	writefile("t.txt", "[p2147483647]x");
	EXPECT_EQ(pacekit("vtt t.txt").out, "WEBVTT\n\nt1-s1\n596:31:23.648 --> 596:31:23.649\nx\n\n");
}

// Speech: a <p> a paragraph, an <s> a sentence opening with a mark named
// as its caption, a break for each pause and for each delay of l, b or s
// of --break-min or more (250 ms), summed where they meet, the gap
// between texts a pause too; the character rate is not spoken; the text
// escaped for XML, its controls left out. Speed is a prosody rate, the
// breaks' times at that speed.
TEST(Export, Speech)
{
	static const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
				   "<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"und\">\n";
	static const char text[] = "[c40w80l300b700s200p1000]Hello there, said the man. A & B <c> \"q\" \x01x.\n"
				   "Next line\nends.\n\n[p2000]Second para.";
	static const struct {
		const char *args, *ssml;
	} cases[] = {
		{ "t.txt",
		  "<break time=\"1000ms\"/><p><s><mark name=\"t1-s1\"/>Hello there, said the man.</s> "
		  "<break time=\"700ms\"/><s><mark name=\"t1-s2\"/>A &amp; B &lt;c&gt; \"q\" x.</s> "
		  "<break time=\"1000ms\"/><s><mark name=\"t1-s3\"/>Next line <break time=\"300ms\"/>ends.</s></p>\n"
		  "<break time=\"3300ms\"/><p><s><mark name=\"t1-s4\"/>Second para.</s></p>\n" },
		{ "--break-min 150 --speed 2 t.txt",
		  "<prosody rate=\"200%\">\n"
		  "<break time=\"500ms\"/><p><s><mark name=\"t1-s1\"/>Hello there, <break time=\"100ms\"/>said the man.</s> "
		  "<break time=\"450ms\"/><s><mark name=\"t1-s2\"/>A &amp; B &lt;c&gt; \"q\" x.</s> "
		  "<break time=\"600ms\"/><s><mark name=\"t1-s3\"/>Next line <break time=\"150ms\"/>ends.</s></p>\n"
		  "<break time=\"1750ms\"/><p><s><mark name=\"t1-s4\"/>Second para.</s></p>\n"
		  "</prosody>\n" },
		{ "--break-min 1000 --gap 500 t.txt t.txt",
		  "<break time=\"1000ms\"/><p><s><mark name=\"t1-s1\"/>Hello there, said the man.</s> "
		  "<s><mark name=\"t1-s2\"/>A &amp; B &lt;c&gt; \"q\" x.</s> "
		  "<s><mark name=\"t1-s3\"/>Next line ends.</s></p>\n"
		  "<break time=\"2000ms\"/><p><s><mark name=\"t1-s4\"/>Second para.</s></p>\n"
		  "<break time=\"1500ms\"/><p><s><mark name=\"t2-s1\"/>Hello there, said the man.</s> "
		  "<s><mark name=\"t2-s2\"/>A &amp; B &lt;c&gt; \"q\" x.</s> "
		  "<s><mark name=\"t2-s3\"/>Next line ends.</s></p>\n"
		  "<break time=\"2000ms\"/><p><s><mark name=\"t2-s4\"/>Second para.</s></p>\n" },
	};
	NEED(lacking("python3"));
	scratchdir();
	writefile("t.txt", text);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit("ssml -o t.ssml " + std::string(t.args));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(readwhole("t.ssml"), head + std::string(t.ssml) + "</speak>\n");
		ran parsed = shell("python3 -c 'import sys, xml.dom.minidom as m; "
				   "print(m.parse(sys.argv[1]).documentElement.tagName)' t.ssml");
		EXPECT_EQ(parsed.out, "speak\n") << parsed.err;
	}
	// Nothing shows: nothing is said. The language is the one given.
	writefile("t.txt", "\n\n[p1000]");
	EXPECT_EQ(pacekit("ssml t.txt").out, head + std::string("</speak>\n"));
	std::string fr = head;
	fr.replace(fr.find("\"und\""), 5, "\"fr-CA\"");
	EXPECT_EQ(pacekit("ssml --lang fr-CA t.txt").out, fr + "</speak>\n");
}

// Rendered by espeak-ng, each break of a second or more is a silence at
// least that long, in order, and not much longer: there is no other.
TEST(Export, Spoken)
{
	NEED(lacking("espeak-ng sox"));
	scratchdir();
	writefile("t.txt", "[c40w80b700]Hello there.[p2500] A second sentence, with words.[p1000] Third one here.\n\n"
			   "[p1800]A new paragraph. It ends.[b300] Fine.");
	ASSERT_EQ(pacekit("ssml -o t.ssml t.txt").status, 0);
	ran spoken = shell("espeak-ng -m -w t.wav -f t.ssml && sox t.wav -t raw -e signed -b 16 -c 1 -r 8000 t.raw");
	ASSERT_EQ(spoken.status, 0) << spoken.err;
	std::vector<long> breaks;
	std::string ssml = readwhole("t.ssml");
	for (size_t p = 0; (p = ssml.find("<break time=\"", p)) != std::string::npos; p++)
		if (long ms = atol(ssml.c_str() + p + 13); ms >= 1000)
			breaks.push_back(ms);
	ASSERT_EQ(breaks, (std::vector<long>{ 3200, 1700, 2500 }));
	// The silences of a second or more, in ms: samples below 1% of full scale.
	std::string raw = readwhole("t.raw");
	std::vector<long> silences;
	size_t run = 0, n = raw.size() / 2;
	for (size_t i = 0; i <= n; i++) {
		int16_t s = 10000;
		if (i < n)
			memcpy(&s, raw.data() + 2 * i, 2);
		if (abs(s) < 328) {
			run++;
			continue;
		}
		if (run >= 8000)
			silences.push_back((long)(run / 8));
		run = 0;
	}
	ASSERT_EQ(silences.size(), breaks.size());
	for (size_t i = 0; i < breaks.size(); i++) {
		EXPECT_GE(silences[i], breaks[i]) << i;
		EXPECT_LT(silences[i], breaks[i] + 600) << i;
	}
}

static std::string
webvttlacks()
{
	std::string lack = lacking("chromium node");
	if (lack.empty() && (access(WEB_DIR "/node_modules/webvtt-parser/package.json", R_OK) ||
			     access(WEB_DIR "/node_modules/playwright-core/package.json", R_OK)))
		lack = "needs npm ci --prefix tests/web";
	return lack;
}

// webvtt-parser reads the captions of the timed texts above, and of
// escapes, chapters and full speed, without an error, and Chromium loads
// each as a <track> of a media element, its cues those pacekit wrote:
// names, times and the text as it shows, unescaped.
TEST(Export, WebVtt)
{
	static const struct {
		const char *text, *args, *kind;
	} cases[] = {
		{ "[c10]A & B <c> --> d.\n  Next\tline.\n\n[p500]Caf\xe9 \x01 \xe2\x80\x94 here. And more.\n", "t.txt", "captions" },
		{ "[c10]A & B <c> --> d.\n  Next\tline.\n\n[p500]Caf\xe9 \x01 \xe2\x80\x94 here. And more.\n",
		  "--chapters t.txt t.txt", "chapters" },
		{ timed[1].text, "--seed 9 --speed 2 t.txt", "captions" },
		{ "Full speed. All of it!\n", "t.txt", "captions" },
	};
	NEED(webvttlacks());
	scratchdir();
	std::vector<std::array<std::string, 3>> all;
	for (const auto &t : cases)
		all.push_back({ t.text, t.args, t.kind });
	for (const auto &t : timed)
		all.push_back({ t.text, t.args + std::string(" t.txt"), "captions" });
	for (const auto &t : all) {
		SCOPED_TRACE(t[0] + " " + t[1]);
		writefile("t.txt", t[0]);
		ASSERT_EQ(pacekit("vtt -o t.vtt " + t[1]).status, 0);
		std::string want;
		for (const cue &c : cues(readwhole("t.vtt"))) {
			want += c.id + "\t" + std::to_string(c.from) + "\t" + std::to_string(c.to) + "\t" +
				unescaped(c.text) + "\n";
		}
		ran web = shell("timeout 120 node " WEB_DIR "/captions.mjs t.vtt " + t[2]);
		ASSERT_EQ(web.status, 0) << web.err;
		EXPECT_NE(want, "");
		EXPECT_EQ(web.out, want);
	}
}
