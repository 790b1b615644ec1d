// pacekit ssml: the run as speech markup, SSML 1.1 in UTF-8: a <p> per
// paragraph, an <s> per sentence opening with a <mark> named as its
// caption is, and a <break> where the markup waits longer than speech
// would on its own. The character rate cannot be spoken: c and w are
// left out.
#include "pacekit.h"

#include <math.h>
#include <stdio.h>

#include "chars.h"
#include "units.h"

static struct {
	int files;        // FILEs in the run
	bool inp, ins;    // a <p>, an <s> is open
	bool first;       // ...no <s> yet in the <p>
	bool gap;         // ...blanks shown since its last character
	bool text;        // ...and it has shown a character
	double pause;     // ms of break to write before what comes next
} sp;

// The break that waits, before what comes next.
static void
pauses()
{
	long ms = lround(sp.pause / copts.speed);

	if (ms > 0)
		fprintf(out.f, "<break time=\"%ldms\"/>", ms);
	sp.pause = 0;
}

// The <s> open ends, and the <p> too when paragraph.
static void
shut(bool paragraph)
{
	if (sp.ins)
		fputs("</s>", out.f);
	sp.ins = false;
	if (paragraph && sp.inp)
		fputs("</p>\n", out.f);
	sp.inp = sp.inp && !paragraph;
}

static void
paragraph(int, int, int64_t, const char *, int)
{
	shut(true);
	pauses();
	fputs("<p>", out.f);
	sp.inp = sp.first = true;
}

static void
sentence(int file, int n, int64_t)
{
	shut(false);
	if (!sp.first)
		fputc(' ', out.f);
	sp.first = false;
	pauses();
	fprintf(out.f, "<s><mark name=\"t%d-s%d\"/>", file + 1, n);
	sp.ins = true;
	sp.gap = sp.text = false;
}

static void
shown(int32_t c, int64_t)
{
	unsigned char b[4];

	if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
		sp.gap = sp.text;
		return;
	}
	// What XML cannot hold.
	if (c < 0x20 || c == 0xfffe || c == 0xffff || (c >= 0xd800 && c < 0xe000))
		return;
	if (sp.gap)
		fputc(' ', out.f);
	pauses();
	sp.gap = false;
	sp.text = true;
	if (c == '&')
		fputs("&amp;", out.f);
	else if (c == '<')
		fputs("&lt;", out.f);
	else if (c == '>')
		fputs("&gt;", out.f);
	else
		fwrite(b, 1, utf8enc(c, b), out.f);
}

static void
waited(char key, double ms)
{
	if (ms > 0 && (key == 'p' || ms >= copts.breakmin))
		sp.pause += ms;
}

static void
ended(int file, int64_t)
{
	shut(true);
	// The gap before the next text is a pause too.
	if (file + 1 < sp.files)
		sp.pause += copts.gap;
}

int
ssmlcmd(int n, char **files)
{
	char rate[32] = "";
	int status;

	sp = {};
	sp.files = n;
	fprintf(out.f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		"<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"%s\">\n",
		copts.lang);
	if (copts.speed != 1) {
		snprintf(rate, sizeof rate, "%g%%", copts.speed * 100);
		fprintf(out.f, "<prosody rate=\"%s\">\n", rate);
	}
	status = playunits(n, files, { paragraph, sentence, shown, shut, waited, ended });
	if (rate[0])
		fputs("</prosody>\n", out.f);
	fputs("</speak>\n", out.f);
	return status < 0 ? 1 : status;
}
