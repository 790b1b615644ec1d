// pacekit vtt and srt: captions of the run, a cue per sentence (cut at
// word ends into cues of captionmost characters at most) or, for a
// chapters track, per paragraph, as WebVTT or SubRip. Each cue is written
// once the next one starts, so only the cue being made is held.
#include "pacekit.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "chars.h"
#include "markers.h"
#include "units.h"

enum {
	captionmost = 80,   // characters of a cue, at most
};

static struct {
	bool srt;                  // SubRip, else WebVTT
	int64_t number;            // cues written
	char id[32];               // the cue being made: its sentence's or paragraph's name,
	int64_t at;                // ...when its first character shows; -1: none
	char text[captionmost * 4];   // ...its words so far, blanks collapsed
	int len, chars;
	char word[captionmost * 4];   // the word being shown after them
	int wordlen, wordchars;
	int64_t wordat;            // ...when its first character showed
	int pieces;                // ...and which of the cues the sentence is cut into
} cap;

// Milliseconds of clock reading at, rounded to the nearest.
static int64_t
millis(int64_t at)
{
	return (at * 1000 + 45) / 91;
}

static void
timeof(int64_t ms, char sep)
{
	fprintf(out.f, "%02" PRId64 ":%02d:%02d%c%03d", ms / 3600000, (int)(ms / 60000 % 60),
		(int)(ms / 1000 % 60), sep, (int)(ms % 1000));
}

// Writes the cue made so far, to end at clock reading end.
static void
cue(int64_t end)
{
	int64_t from = millis(cap.at), to = millis(end);

	if (cap.at < 0 || cap.len == 0) {
		cap.at = -1;
		return;
	}
	// A cue that shows at full speed still lasts a millisecond.
	if (to <= from)
		to = from + 1;
	if (cap.srt)
		fprintf(out.f, "%" PRId64 "\n", ++cap.number);
	else if (cap.pieces > 1)
		fprintf(out.f, "%s-%d\n", cap.id, cap.pieces);
	else
		fprintf(out.f, "%s\n", cap.id);
	timeof(from, cap.srt ? ',' : '.');
	fputs(" --> ", out.f);
	timeof(to, cap.srt ? ',' : '.');
	fputc('\n', out.f);
	for (int i = 0; i < cap.len; i++) {
		char c = cap.text[i];
		if (cap.srt || (c != '&' && c != '<' && c != '>'))
			fputc(c, out.f);
		else
			fputs(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;", out.f);
	}
	fputs("\n\n", out.f);
	cap.at = -1;
	cap.len = cap.chars = 0;
}

// The word shown so far goes to the cue.
static void
wordend()
{
	if (cap.wordlen == 0)
		return;
	if (cap.len > 0)
		cap.text[cap.len++] = ' ', cap.chars++;
	memcpy(cap.text + cap.len, cap.word, cap.wordlen);
	cap.len += cap.wordlen;
	cap.chars += cap.wordchars;
	cap.wordlen = cap.wordchars = 0;
}

// A cue of the sentence's after the one cut off.
static void
piece(int64_t at)
{
	cue(at);
	cap.pieces++;
	cap.at = at;
}

static void
shown(int32_t c, int64_t at)
{
	if ((c = shownas(c)) < 0)
		return;
	if (c == ' ') {
		wordend();
		return;
	}
	if (cap.len == 0 && cap.wordlen == 0 && cap.at < 0)
		cap.at = at;
	if (cap.wordlen == 0)
		cap.wordat = at;
	if (cap.chars + (cap.len > 0) + cap.wordchars + 1 > captionmost) {
		if (cap.len > 0)   // the word goes on in a cue of its own
			piece(cap.wordat);
		if (cap.wordchars + 1 > captionmost) {   // a word longer than a cue is cut
			wordend();
			piece(at);
			cap.wordat = at;
		}
	}
	cap.wordlen += utf8enc(c, (unsigned char *)cap.word + cap.wordlen);
	cap.wordchars++;
}

static void
sentence(int file, int n, int64_t at)
{
	wordend();
	cue(at);
	snprintf(cap.id, sizeof cap.id, "t%d-s%d", file + 1, n);
	cap.at = at;
	cap.pieces = 1;
}

static void
paragraph(int file, int n, int64_t at, const char *l, int len)
{
	cue(at);
	snprintf(cap.id, sizeof cap.id, "t%d-p%d", file + 1, n);
	cap.at = at;
	cap.pieces = 1;
	memcpy(cap.text, l, len);
	cap.len = len;
	// An empty label still makes a cue.
	if (len == 0)
		cap.text[cap.len++] = ' ';
}

static void
ended(int, int64_t at)
{
	wordend();
	cue(at);
}

static int
captions(int n, char **files, bool srt)
{
	int status;

	cap = {};
	cap.srt = srt;
	cap.at = -1;
	if (!srt)
		fputs("WEBVTT\n\n", out.f);
	if (copts.chapters)
		status = playunits(n, files, { paragraph, nullptr, nullptr, nullptr, nullptr, ended });
	else
		status = playunits(n, files, { nullptr, sentence, shown, nullptr, nullptr, ended });
	return status < 0 ? 1 : status;
}

int
vttcmd(int n, char **files)
{
	return captions(n, files, false);
}

int
srtcmd(int n, char **files)
{
	return captions(n, files, true);
}
