// The units of captions and speech, heard from the run's sentence starts
// and its steps.
#include "units.h"

#include <string.h>

#include "interp.h"
#include "markers.h"
#include "pacekit.h"
#include "place.h"
#include "platform_virtual.h"
#include "reading.h"

static struct {
	unitsink u;
	int file;                    // the FILE playing, from 0
	int sentence, paragraph;     // ...the last begun to show in it
	bool sentwaits, parawaits;   // one has started, nothing of it shown yet
	bool insentence, inparagraph;   // one shows, and goes on
	char label[labelmost * 4];   // the paragraph's that waits
	int labellen;
	bool pause;                  // the step's bracket pauses
} un;

static void
starts(reading *r, int kind)
{
	if (kind == starts_paragraph) {
		if ((un.labellen = label(r, un.label, starts_paragraph)) < 0)
			un.labellen = 0;
		if (un.inparagraph && un.u.ends)
			un.u.ends(true);
		un.inparagraph = un.insentence = false;
		un.parawaits = un.sentwaits = true;
	} else if (kind == starts_sentence) {
		if (un.insentence && un.u.ends)
			un.u.ends(false);
		un.insentence = false;
		un.sentwaits = true;
	}
}

static void
stepped(reading *r)
{
	int32_t c = r->stepchar, s = shownas(c);

	if (s >= 0 && s != ' ') {
		if (un.parawaits && un.u.paragraph)
			un.u.paragraph(un.file, ++un.paragraph, vnow, un.label, un.labellen);
		if (un.sentwaits && un.u.sentence)
			un.u.sentence(un.file, ++un.sentence, vnow);
		un.parawaits = un.sentwaits = false;
		un.inparagraph = un.insentence = true;
	}
	if (c >= 0 && un.insentence && un.u.shown)
		un.u.shown(c, vnow);
	if (!un.u.waited)
		return;
	if (un.pause)
		un.u.waited('p', r->def[keyp].delay);
	un.pause = false;
	// The keys that fired after the character, as step() fires them.
	if (c <= 0 || c >= 0x80 || r->stepescaped)
		return;
	for (keydef *k = r->def + 2; k < r->def + nkeys; k++)
		if ((r->mode & k->bit) && k->key != 'w' && strchr(k->chars, (char)c))
			un.u.waited(k->key, k->delay);
}

static void
noted(reading *r, int what, int)
{
	if (what == note_bracketend)
		un.pause = (r->mode & r->def[keyp].bit) != 0;
	else if (what == note_step)
		stepped(r);
}

static void
text(reading *, int file, bool begins)
{
	if (begins) {
		un.file = file;
		un.sentence = un.paragraph = 0;
		un.sentwaits = un.parawaits = un.insentence = un.inparagraph = un.pause = false;
	} else if (un.u.ended)
		un.u.ended(file, vnow);
}

int
playunits(int n, char **files, const unitsink &u)
{
	un.u = u;
	return playrun(n, files, { [](unsigned char) {}, nullptr, starts, noted, text });
}
