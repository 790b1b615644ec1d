// pacekit stats: how long each text plays, what it shows, and doubtful
// markup, from the player's interpreter on the virtual clock.
#include "pacekit.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "place.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

enum {
	maxwarnings = 100,        // printed per file; the rest are counted
	maxquoted = 24,           // bytes of a bracket a warning quotes whole
};

struct warning {
	int64_t line, col;
	long seq;                 // breaks ties: the order they were found in
	std::string text;
};

// Digits read with no key selected, and the key they went to.
struct stray {
	int64_t line, col;
	char key;                 // 0: none yet, or none at all
	int64_t value;
};

bool statsquiet;

// What one file's play has shown.
static struct {
	const char *path;
	long chars, lines, brackets;
	bool random;                 // a random key was active: the time varies
	int64_t bline, bcol;         // where the open bracket stands
	bool fullonce;               // said already that this bracket is full
	int32_t before;              // the keys active before it
	std::string inside;          // the start of what it holds
	size_t blen;                 // bytes it holds
	struct {
		size_t digits, letters, keys, nothing, marks, other;
	} held;                      // ...of each kind, to tell prose
	long bseq, bcount;           // the warnings before it
	std::vector<stray> strays;   // ...said at its end, with what they did
	int64_t sline, scol;         // where the step being read starts
	bool daysaid;                // said that the delays pass 24 hours
	long controls;               // control bytes shown, but tabs and newlines
	std::vector<warning> first;  // the first warnings by place, printed
	long nwarnings;              // warnings found, printed or not
	long seq;
} cur;

static bool
earlier(const warning &a, const warning &b)
{
	return a.line != b.line ? a.line < b.line : a.col != b.col ? a.col < b.col : a.seq < b.seq;
}

// Some warnings are known only after what follows their place (a bracket's
// at its end), so the first ones by place are kept in order as they come.
static void
keep(int64_t line, int64_t col, long seq, const char *text)
{
	warning w = { line, col, seq, text };

	cur.nwarnings++;
	if (cur.first.size() == maxwarnings && !earlier(w, cur.first.back()))
		return;
	cur.first.insert(std::upper_bound(cur.first.begin(), cur.first.end(), w, earlier), w);
	if (cur.first.size() > maxwarnings)
		cur.first.pop_back();
}

// Whether a warning at line and col would be among the first kept; else
// it is only counted.
static bool
wanted(int64_t line, int64_t col)
{
	if (cur.first.size() < maxwarnings || earlier({ line, col, cur.seq + 1, "" }, cur.first.back()))
		return true;
	cur.nwarnings++;
	cur.seq++;
	return false;
}

static void __attribute__((format(printf, 3, 4)))
warn(int64_t line, int64_t col, const char *fmt, ...)
{
	char buf[4096 + 512];
	va_list ap;
	int n;

	n = snprintf(buf, sizeof buf, "%s:%lld:%lld: ", named(cur.path), (long long)line, (long long)col);
	n = std::min(n, (int)sizeof buf - 1);
	va_start(ap, fmt);
	vsnprintf(buf + n, sizeof buf - n, fmt, ap);
	va_end(ap);
	keep(line, col, ++cur.seq, buf);
}

static void
sink(unsigned char c)
{
	cur.chars++;
	if (c == '\n')
		cur.lines++;
	else if (c < ' ' && c != '\t')
		cur.controls++;
}

static void
sinks(const unsigned char *s, int n)
{
	long lines = 0, controls = 0;
	int i = 0;

#ifdef __SSE2__
	// Sixteen at a time, counted in lanes (255 blocks at most before one
	// could wrap), then summed: line ends, and the bytes below a blank
	// but tabs and line ends.
	const __m128i nl = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), blank = _mm_set1_epi8(' ');
	const __m128i sign = _mm_set1_epi8(-128);
	while (i + 16 <= n) {
		__m128i ln = _mm_setzero_si128(), ct = _mm_setzero_si128();
		for (int b = 0; b < 255 && i + 16 <= n; b++, i += 16) {
			__m128i v = _mm_loadu_si128((const __m128i *)(s + i));
			__m128i isnl = _mm_cmpeq_epi8(v, nl);
			__m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, sign), _mm_xor_si128(blank, sign));
			ln = _mm_sub_epi8(ln, isnl);
			ct = _mm_sub_epi8(ct, _mm_andnot_si128(_mm_or_si128(isnl, _mm_cmpeq_epi8(v, tab)), low));
		}
		__m128i a = _mm_sad_epu8(ln, _mm_setzero_si128()), c = _mm_sad_epu8(ct, _mm_setzero_si128());
		lines += _mm_cvtsi128_si64(a) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a));
		controls += _mm_cvtsi128_si64(c) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(c, c));
	}
#endif
	for (; i < n; i++) {
		lines += s[i] == '\n';
		controls += s[i] < ' ' && s[i] != '\t' && s[i] != '\n';
	}
	cur.chars += n;
	cur.lines += lines;
	cur.controls += controls;
}

static void
checkrandom(reading *r)
{
	for (keydef &k : r->def)
		if ((r->mode & k.bit) && k.func == rand_func && k.count > 1 && k.values[1] > 0)
			cur.random = true;
}

static const int64_t day = 24 * 3600 * 1000LL;

// The open bracket as written, cut short when long, and not at a
// continuation byte; controls as '?'.
static std::string
quoted(bool closed)
{
	std::string q = "[" + cur.inside;
	char buf[4 * maxquoted];
	size_t n;

	if (cur.blen > maxquoted) {
		for (n = maxquoted - 3; n > 1 && (q[n] & 0xc0) == 0x80; n--)
			;
		q.resize(n);
		q += "...";
	}
	if (closed)
		q += ']';
	nameform(q.c_str(), buf, sizeof buf);
	return buf;
}

static keydef *
keynamed(reading *r, int c)
{
	for (keydef &k : r->def)
		if (k.key == c)
			return &k;
	return nullptr;
}

// Stray digits join the next number, which goes to the key named after
// them; what that key takes is what they did.
static void
saystrays(bool closed)
{
	if (cur.strays.empty())
		return;
	std::string q = quoted(closed);

	for (stray &s : cur.strays)
		if (s.key)
			warn(s.line, s.col, "digits with no key selected join the next number: %s makes %c %lld ms",
				q.c_str(), s.key, (long long)s.value);
		else if (closed)
			warn(s.line, s.col, "digits with no key selected join the next number: %s drops them, "
				"as no key follows", q.c_str());
		else
			warn(s.line, s.col, "digits with no key selected join the next number");
	cur.strays.clear();
}

// Whether a key waits at all: its delay, or a value its modulator moves
// it to.
static bool
waits(const keydef &k)
{
	int n = k.func == env_func ? k.count : std::min(k.count, 2);

	if (k.delay)
		return true;
	for (int i = 0; k.func && i < n; i++)
		if (k.values[i] != 0)
			return true;
	return false;
}

// A bracket that names keys, but p alone, leaves only those active: the
// others are gone however little it meant to change.
static void
switchedoff(reading *r)
{
	std::string keys;
	int n = 0;

	if (!r->mode || r->mode == r->def[keyp].bit)
		return;
	for (keydef &k : r->def)
		if ((cur.before & k.bit) && !(r->mode & k.bit) && waits(k)) {
			keys += keys.empty() ? "" : ", ";
			keys += k.key;
			n++;
		}
	if (n && wanted(cur.bline, cur.bcol))
		warn(cur.bline, cur.bcol, "%s switches off %s; name %s again to keep %s", quoted(true).c_str(),
			keys.c_str(), n == 1 ? "it" : "them", n == 1 ? "it" : "them");
}

static void
hold(reading *r, int c)
{
	if (c >= '0' && c <= '9')
		cur.held.digits++;
	else if (c >= 'a' && c <= 'z') {
		cur.held.letters++;
		cur.held.keys += keynamed(r, c) != nullptr;
		cur.held.nothing += keynamed(r, c) == nullptr;
	} else if (c >= 'A' && c <= 'Z') {
		cur.held.letters++;
		cur.held.nothing += getfunc(c) == nullptr;
	} else if (c >= 0x80) {
		cur.held.letters++;   // of a word in another script, or a typographic mark
		cur.held.nothing++;
	} else if (c && strchr(".,;:!?'\"()-", c))
		cur.held.marks++;
	else if (c != ' ' && c != '\t' && c != '\n')
		cur.held.other++;
}

// Whether the bracket just read is one of prose, which the markup takes
// and hides: a number ([1], [12]), words or letters that name nothing
// ([sic], [at], [T]he), a key alone ([b]), or punctuation ([...], [!]).
static bool
prose()
{
	if (cur.held.digits)
		return cur.held.digits == cur.blen;
	if (cur.held.other)
		return false;
	if (cur.held.letters == 0)
		return cur.held.marks > 0;
	return cur.held.nothing || (cur.held.letters == 1 && cur.held.keys == 1);
}

static void
bracketend(reading *r)
{
	std::string q;

	// A bracket of prose is said once, for all its markup would say.
	if (!statsquiet && prose()) {
		// Its own come last by place.
		while (!cur.first.empty() && cur.first.back().seq > cur.bseq)
			cur.first.pop_back();
		cur.nwarnings = cur.bcount;
		cur.strays.clear();
		// A ']' alone shows nothing either: both are escaped.
		q = quoted(false);
		warn(cur.bline, cur.bcol, "%s] is markup and does not show; write \\%s\\] to show it", q.c_str(), q.c_str());
		return;
	}
	saystrays(true);
	if (!statsquiet)
		switchedoff(r);
	for (keydef &k : r->def) {
		if (!(r->mode & k.bit) || k.key == 'p')
			continue;
		if (k.func == rand_func && k.count < 2)
			warn(cur.bline, cur.bcol, "'%c' is random (R) but needs a base and a spread: its delay stays fixed", k.key);
		else if (k.func == rand_func && k.values[1] == 0)
			warn(cur.bline, cur.bcol, "'%c' is random (R) with a spread of 0: its delay stays fixed", k.key);
		else if (k.func == sin_func && k.count < 3)
			warn(cur.bline, cur.bcol, "'%c' sways (S) but needs a centre, an amplitude and a period: its delay stays fixed", k.key);
		else if (k.func == sin_func && k.values[2] == 0)
			warn(cur.bline, cur.bcol, "'%c' sways (S) with a period of 0: its delay stays fixed", k.key);
	}
}

static void
heard(reading *r, int what, int c)
{
	// The commonest needs no place, which is read only after.
	if (what == note_inside) {
		if (cur.inside.size() < maxquoted)
			cur.inside += c ? (char)c : '?';
		cur.blen++;
		hold(r, c);
		return;
	}
	int64_t l = r->srcline, col = r->srccol;

	switch (what) {
	case note_bracket:
		cur.brackets++;
		cur.bline = l;
		cur.bcol = col;
		cur.fullonce = false;
		cur.before = r->mode;
		cur.inside.clear();
		cur.blen = 0;
		cur.held = {};
		cur.bseq = cur.seq;
		cur.bcount = cur.nwarnings;
		break;
	case note_value:
		if (!cur.strays.empty() && !cur.strays.back().key) {
			keydef *k = keynamed(r, c);
			cur.strays.back().key = (char)c;
			cur.strays.back().value = k->count == 1 ? k->delay : (int64_t)k->values[k->count - 1];
		}
		break;
	case note_bracketend:
		bracketend(r);
		checkrandom(r);
		break;
	case note_nokey:
		warn(l, col, "'%c' names no key; it selects nothing", c);
		break;
	case note_stray:
		// Those past the warnings printed are only counted.
		if (cur.strays.size() < maxwarnings)
			cur.strays.push_back({ l, col, 0, 0 });
		else
			cur.nwarnings++;
		break;
	case note_capital:
		warn(l, col, "'%c' is no modulator (E, R, S): it clears the key's", c);
		break;
	case note_nosel:
		warn(l, col, "'%c' with no key selected does nothing", c);
		break;
	case note_full:
		if (!cur.fullonce)
			warn(l, col, "'%c' holds 128 values at most; the rest are dropped", c);
		cur.fullonce = true;
		break;
	case note_endbracket:
		saystrays(false);
		warn(cur.bline, cur.bcol, "the text ends inside this bracket");
		break;
	case note_endescape:
		warn(l, col, "the text ends right after a backslash");
		break;
	case note_undefined:
		warn(l, col, "byte 0x%02X is neither UTF-8 nor a Windows-1252 character", c);
		break;
	case note_step:
		// Where the total first passes a day, not where it ends.
		if (r->ttime > day && !cur.daysaid)
			warn(cur.sline, cur.scol, "the delays add up to more than 24 hours: is a value too large?");
		cur.daysaid |= r->ttime > day;
		r->runlimit = cur.daysaid ? 0 : day;
		cur.sline = l;
		cur.scol = col + 1;
		break;
	case note_signed:
		if (c == ' ' || c == '\t')
			warn(l, col, "a blank inside a number is ignored: the digits around it make one number");
		else
			warn(l, col, "'%c' inside a bracket is ignored: the number after it is positive", c);
		break;
	}
}

// The player says this of such a text as it plays it.
static void
hashwarned(reading *)
{
	warn(1, 1, "%s", hashadvice);
}

static std::string
human(int64_t ms)
{
	char buf[64];
	int64_t s = ms / 1000;

	if (ms < 60000)
		snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
	else if (ms < 3600000)
		snprintf(buf, sizeof buf, "%d min %.1f s", (int)(s / 60), (ms % 60000) / 1000.0);
	else
		snprintf(buf, sizeof buf, "%lld h %d min %d s", (long long)(s / 3600),
			(int)(s / 60 % 60), (int)(s % 60));
	return buf;
}

static const char *
plural(long n, const char *one, const char *many)
{
	return n == 1 ? one : many;
}

// What the files shown so far add up to, for the total line.
static struct {
	long chars, lines, brackets;
	bool random;
} sum;

static void
figures(const char *name, int64_t ms, long chars, long lines, long brackets, bool random)
{
	printf("%s: %lld ms (%s), %ld %s, %ld %s, %ld %s%s\n", named(name),
		(long long)ms, human(ms).c_str(),
		chars, plural(chars, "character", "characters"),
		lines, plural(lines, "line", "lines"),
		brackets, plural(brackets, "bracket", "brackets"),
		random ? "; random delays: varies between runs" : "");
}

int
statscmd(int n, char **files)
{
	int64_t run = 0;
	int status = 0;

	static reading rr;
	static places pl;
	static tfile f;
	static view v;
	reading *r = &rr;

	readingstart(r, (unsigned)time(nullptr), nullptr, nullptr, &f, &v);
	placesinit(&pl);
	r->pl = &pl;
	vsink = sink;
	vsinks = sinks;
	r->marknote = heard;
	r->runsheard = true;
	r->untimed = true;
	r->runlimit = day;   // where the total first passes a day is said
	r->onhash = hashwarned;
	// One console byte a character, so that the sink counts characters.
	presentstart(r->v, { out_cp850, "", false, false, true });
	for (int i = 0; i < n; i++) {
		cur = {};
		r->runlimit = day;
		cur.path = files[i];
		cur.sline = cur.scol = 1;
		checkrandom(r);   // keys carry over from the file before
		startclock(r);
		errno = 0;
		if (readfile(r, files[i])) {
			failed(files[i]);
			status = 1;
		} else {
			// Of the whole file, so before all else at its place.
			if (r->crypted && cur.controls && !r->hashplain) {
				cur.seq = -1;
				warn(1, 1, "begins with '#', so it is read as scrambled, but it does not "
					"descramble to text; begin a plain text with \\# to show a '#'");
			}
			figures(files[i], r->ttop, cur.chars, cur.lines, cur.brackets, cur.random);
			for (warning &w : cur.first)
				printf("%s\n", w.text.c_str());
			if (cur.nwarnings > maxwarnings)
				printf("%s: %ld more warnings left out\n", named(files[i]), cur.nwarnings - maxwarnings);
			sum.chars += cur.chars;
			sum.lines += cur.lines;
			sum.brackets += cur.brackets;
			sum.random |= cur.random;
		}
		// The next starts once the gap is over, or the last release
		// when a negative delay moved the end back by more than the gap.
		wt(r, 3000);
		run = r->ttop > INT64_MAX - run ? INT64_MAX : run + r->ttop;
	}
	if (n > 1)
		figures("total, with the gaps", run, sum.chars, sum.lines, sum.brackets, sum.random);
	return status;
}
