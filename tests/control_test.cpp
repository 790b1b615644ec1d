// The control socket, on a real socket: the built player with --control,
// and clients of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define JSON_NOEXCEPTION
#include <nlohmann/json.hpp>

#include "fake.h"
#include "term.h"

using json = nlohmann::json;

// Six sentences in three paragraphs.
static const char text[] = "[c40]One is first. Two is next.\n\nThree starts anew. Four goes on. Five ends it.\n\n"
			   "Six is last.\n";

// The player, its output read as it comes, each byte timed.
struct player {
	pid_t pid = -1;
	int out = -1;
	std::thread reader;
	std::mutex m;
	std::string shown;
	std::vector<double> at;
	double start;
	int status = -2;

	// Its output a terminal (xterm's) for the moves back, or a pipe.
	player(std::vector<std::string> args, bool tty = false)
	{
		int o[2];
		if (tty) {
			o[0] = posix_openpt(O_RDWR | O_NOCTTY);
			if (o[0] < 0 || grantpt(o[0]) || unlockpt(o[0]))
				abort();
			o[1] = open(ptsname(o[0]), O_RDWR | O_NOCTTY);
			struct termios t;
			tcgetattr(o[1], &t);
			cfmakeraw(&t);
			tcsetattr(o[1], TCSANOW, &t);
		} else if (pipe(o))
			abort();
		start = seconds();
		pid = fork();
		if (pid == 0) {
			std::vector<char *> argv;
			args.insert(args.begin(), READER_BIN);
			for (std::string &a : args)
				argv.push_back(&a[0]);
			argv.push_back(nullptr);
			setpgid(0, 0);
			setenv("TERM", "xterm", 1);
			char here[4096];
			setenv("XDG_STATE_HOME", getcwd(here, sizeof here), 1);
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(o[1], 1);
			dup2(null, 2);
			close(o[0]);
			execv(READER_BIN, argv.data());
			_exit(127);
		}
		close(o[1]);
		out = o[0];
		reader = std::thread([this] {
			char buf[4096];
			ssize_t n;
			while ((n = read(out, buf, sizeof buf)) > 0) {
				std::lock_guard<std::mutex> l(m);
				shown.append(buf, n);
				at.insert(at.end(), n, seconds() - start);
			}
		});
	}
	~player()
	{
		if (status == -2) {
			kill(pid, SIGKILL);
			wait();
		}
	}
	// Its exit status once it ends (-1 for a signal), up to 10 s.
	int wait()
	{
		for (int i = 0; status == -2 && i < 1000; i++) {
			int s;
			if (waitpid(pid, &s, WNOHANG) == pid)
				status = WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? -1 : -3;
			else
				usleep(10000);
		}
		if (status != -2 && reader.joinable()) {
			reader.join();
			close(out);
		}
		return status;
	}
	size_t bytes()
	{
		std::lock_guard<std::mutex> l(m);
		return shown.size();
	}
};

// A client: lines sent, and what comes back read a line at a time.
struct client {
	int fd = -1;
	std::string buf;
	std::vector<json> events;   // read while waiting for a reply

	explicit client(const std::string &path, bool wait = true)
	{
		for (int i = 0; i < (wait ? 500 : 1); i++) {
			sockaddr_un a = {};
			a.sun_family = AF_UNIX;
			snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
			fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
			if (connect(fd, (sockaddr *)&a, sizeof a) == 0)
				return;
			close(fd);
			fd = -1;
			usleep(10000);
		}
	}
	~client()
	{
		if (fd >= 0)
			close(fd);
	}
	void send(const std::string &bytes)
	{
		for (size_t done = 0; done < bytes.size();) {
			ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			done += n;
		}
	}
	// The next line as JSON; discarded after secs, or when it closes.
	json next(double secs = 5)
	{
		double until = seconds() + secs;
		size_t nl;
		char b[65536];
		while ((nl = buf.find('\n')) == std::string::npos) {
			struct pollfd p = { fd, POLLIN, 0 };
			int left = (int)((until - seconds()) * 1000);
			if (left <= 0 || poll(&p, 1, left) <= 0)
				return json::value_t::discarded;
			ssize_t n = read(fd, b, sizeof b);
			if (n <= 0)
				return json::value_t::discarded;
			buf.append(b, n);
		}
		std::string line = buf.substr(0, nl);
		buf.erase(0, nl + 1);
		return json::parse(line, nullptr, false);
	}
	// The next reply, the events before it kept: a client that connects
	// before the text starts hears its first sentence at any moment.
	json reply()
	{
		for (;;) {
			json j = next();
			if (j.is_discarded() || j.contains("error"))
				return j;
			events.push_back(j);
		}
	}
	json ask(const std::string &line)
	{
		send(line + "\n");
		return reply();
	}
	// The next event named so (and numbered so, unless 0), those kept
	// first.
	json event(const std::string &name, int number = 0, double secs = 5)
	{
		auto is = [&](const json &j) {
			return j.value("event", "") == name && (!number || j.value("number", 0) == number);
		};
		for (size_t i = 0; i < events.size(); i++)
			if (is(events[i])) {
				json j = events[i];
				events.erase(events.begin(), events.begin() + i + 1);
				return j;
			}
		events.clear();
		for (double until = seconds() + secs; seconds() < until;) {
			json j = next(until - seconds());
			if (j.is_discarded())
				break;
			if (is(j))
				return j;
		}
		return json::value_t::discarded;
	}
};

static std::string
cmd(const std::string &name, const std::string &args = "")
{
	return "{\"command\": [\"" + name + "\"" + (args.empty() ? "" : ", " + args) + "]}";
}

// Every command, from a paused start unless told: what it replies, and
// the event that shows it did what it says.
struct commandcase {
	std::vector<std::string> before;   // commands first, each to its event
	std::vector<std::string> waits;    // ...name:number, or ""
	std::string line;
	std::string error;
	std::string event;                 // then this event, name:number; "" none
	bool tty;                          // output a terminal: moves back can be shown
	bool paused;                       // paused first
	std::string data;                  // the reply's data, as JSON, unless ""
};

static const std::vector<commandcase> commandcases = {
	// before, waits; command; error; event; tty, paused; data
	{ {}, {}, cmd("pause"), "success", "pause", false, false, "null" },
	{ {}, {}, cmd("toggle"), "success", "pause", false, false, "" },
	{ {}, {}, cmd("play"), "success", "play", false, true, "" },
	{ {}, {}, cmd("toggle"), "success", "play", false, true, "" },
	{ {}, {}, cmd("step"), "success", "", false, true, "" },
	{ {}, {}, cmd("step"), "not paused", "", false, false, "" },
	{ {}, {}, cmd("back", "\"char\""), "not paused", "", true, false, "" },
	{ {}, {}, cmd("back", "\"char\""), "cannot go back: output is not a terminal", "", false, true, "" },
	{ {}, {}, cmd("back"), "cannot go back: output is not a terminal", "", false, true, "" },
	{ {}, {}, cmd("home"), "cannot go back: output is not a terminal", "", false, true, "" },
	{ {}, {}, cmd("previous"), "cannot go back: output is not a terminal", "", false, true, "" },
	{ {}, {}, cmd("back", "\"word\""), "bad argument", "", true, true, "" },
	{ {}, {}, cmd("back", "\"char\""), "success", "", true, true, "" },
	{ {}, {}, cmd("forward", "\"sentence\""), "success", "sentence:2", false, true, "" },
	{ {}, {}, cmd("forward"), "success", "sentence:2", false, true, "" },
	{ {}, {}, cmd("forward", "\"paragraph\""), "success", "paragraph:2", false, true, "" },
	{ {}, {}, cmd("forward", "\"text\""), "success", "text:2", false, true, "" },
	{ {}, {}, cmd("forward", "\"char\""), "success", "", false, true, "" },
	{ {}, {}, cmd("next"), "success", "end:1", false, true, "" },
	{ {}, {}, cmd("next"), "success", "text:2", false, true, "" },
	{ {}, {}, cmd("end"), "success", "end:1", false, false, "" },
	{ { cmd("goto", "\"sentence\", 3") }, { "sentence:3" }, cmd("back", "\"sentence\""), "success", "sentence:2",
		true, true, "" },
	{ { cmd("goto", "\"sentence\", 4") }, { "sentence:4" }, cmd("back", "\"paragraph\""), "success", "paragraph:2",
		true, true, "" },
	{ { cmd("goto", "\"sentence\", 4") }, { "sentence:4" }, cmd("home"), "success", "sentence:1", true, true, "" },
	{ { cmd("goto", "\"sentence\", 4") }, { "sentence:4" }, cmd("back", "\"text\""), "success", "sentence:1", true,
		true, "" },
	{ { cmd("next") }, { "text:2" }, cmd("previous"), "success", "text:1", true, true, "" },
	{ {}, {}, cmd("goto", "{\"sentence\": 5}"), "success", "sentence:5", false, true, "" },
	{ {}, {}, cmd("goto", "\"paragraph\", 3"), "success", "paragraph:3", false, true, "" },
	{ { cmd("goto", "\"sentence\", 5") }, { "sentence:5" }, cmd("goto", "\"sentence\", 2"), "success", "sentence:2",
		true, true, "" },
	{ { cmd("goto", "\"sentence\", 5") }, { "sentence:5" }, cmd("goto", "\"sentence\", 2"),
		"cannot go back: output is not a terminal", "", false, true, "" },
	{ {}, {}, cmd("goto", "\"sentence\", 0"), "bad argument", "", false, true, "" },
	{ {}, {}, cmd("goto", "\"chapter\", 2"), "bad argument", "", false, true, "" },
	{ {}, {}, cmd("goto"), "bad argument", "", false, true, "" },
	{ {}, {}, cmd("speed", "2"), "success", "speed", false, false, "2.0" },
	{ {}, {}, cmd("speed", "\"+\""), "success", "speed", false, false, "1.25" },
	{ {}, {}, cmd("speed", "\"-\""), "success", "speed", false, false, "0.8" },
	{ { cmd("speed", "4") }, { "speed" }, cmd("speed", "\"reset\""), "success", "speed", false, false, "1.0" },
	{ {}, {}, cmd("speed", "100"), "bad argument", "", false, false, "" },
	{ {}, {}, cmd("speed", "\"fast\""), "bad argument", "", false, false, "" },
	{ {}, {}, cmd("speed"), "bad argument", "", false, false, "" },
	{ {}, {}, cmd("pause", "1"), "bad argument", "", false, false, "" },
	{ {}, {}, cmd("release"), "not holding", "", false, false, "" },
	{ {}, {}, cmd("search", "\"four\""), "success", "sentence:4", false, true, "" },
	{ {}, {}, cmd("search", "\"nowhere\""), "success", "search", false, true, "" },
	{ {}, {}, cmd("search", "4"), "bad argument", "", false, true, "" },
	{ {}, {}, cmd("search"), "bad argument", "", false, true, "" },
	{ {}, {}, cmd("nosuch"), "unknown command", "", false, false, "" },
	{ {}, {}, cmd("quit"), "success", "", false, false, "" },
	{ { cmd("goto", "\"sentence\", 3") }, { "sentence:3" }, cmd("quit-remember"), "success", "", false, false, "" },
};

TEST(Control, EveryCommand)
{
	for (const commandcase &c : commandcases) {
		SCOPED_TRACE(c.line + (c.tty ? " on a terminal" : "") + (c.paused ? ", paused" : ""));
		scratchdir();
		writefile("a.txt", text);
		writefile("b.txt", text);
		player p({ "--control=s", "a.txt", "b.txt" }, c.tty);
		client k("s");
		ASSERT_GE(k.fd, 0);
		if (c.paused) {
			ASSERT_EQ(k.ask(cmd("pause"))["error"], "success");
			ASSERT_FALSE(k.event("pause").is_discarded());
		}
		for (size_t i = 0; i < c.before.size(); i++) {
			ASSERT_EQ(k.ask(c.before[i])["error"], "success") << c.before[i];
			std::string w = c.waits[i];
			ASSERT_FALSE(k.event(w.substr(0, w.find(':')), atoi(w.c_str() + w.find(':') + 1)).is_discarded()) << w;
		}
		size_t shown = p.bytes();
		json r = k.ask(c.line);
		EXPECT_EQ(r.value("error", "none"), c.error);
		if (!c.data.empty()) {
			EXPECT_EQ(r["data"], json::parse(c.data, nullptr, false));
		}
		if (!c.event.empty()) {
			size_t colon = c.event.find(':');
			int n = colon == std::string::npos ? 0 : atoi(c.event.c_str() + colon + 1);
			EXPECT_FALSE(k.event(c.event.substr(0, colon), n).is_discarded()) << c.event;
		}
		if (c.line == cmd("step") && c.error == "success") {
			// One character, and no more.
			for (int i = 0; i < 500 && p.bytes() == shown; i++)
				usleep(10000);
			usleep(300000);
			EXPECT_EQ(p.bytes(), shown + 1);
		}
		if (c.line.find("quit") != std::string::npos) {
			EXPECT_EQ(p.wait(), 0);
			struct stat s;
			EXPECT_NE(lstat("s", &s), 0) << "socket left";
			if (c.line == cmd("quit-remember")) {
				// Sentence 3's start, byte 33.
				std::string kept = readwhole("reader/places");
				EXPECT_EQ(kept.substr(0, 3), "33 ");
				EXPECT_NE(kept.find("/a.txt\n"), std::string::npos) << kept;
			}
		}
	}
}

TEST(Control, StatusSaysWhereItIs)
{
	scratchdir();
	writefile("a.txt", text);
	writefile("b.txt", text);
	player p({ "--control=s", "a.txt", "b.txt" });
	client k("s");
	k.ask(cmd("pause"));
	k.ask(cmd("goto", "\"sentence\", 4"));
	ASSERT_FALSE(k.event("sentence", 4).is_discarded());
	json r = k.ask("{\"command\": [\"status\"], \"request_id\": 7}");
	EXPECT_EQ(r["request_id"], 7);
	EXPECT_EQ(r["error"], "success");
	json d = r["data"];
	EXPECT_EQ(d["name"], "a.txt");
	EXPECT_EQ(d["number"], 1);
	EXPECT_EQ(d["count"], 2);
	EXPECT_EQ(d["sentence"], 4);
	EXPECT_EQ(d["paragraph"], 2);
	EXPECT_EQ(d["paused"], true);
	EXPECT_EQ(d["holding"], false);
	EXPECT_EQ(d["speed"], 1.0);
	EXPECT_TRUE(d["place"].is_number());
	for (const char *k : { "left", "total", "percent" })
		EXPECT_TRUE(d.contains(k)) << k;
	r = k.ask("{\"command\": [\"status\"], \"request_id\": \"mine\"}");
	EXPECT_EQ(r["request_id"], "mine");
}

// Soon after the start the time left and the share are known, with the
// status line or without, and goto takes a share.
TEST(Control, StatusWithTheTimeLeft)
{
	const struct {
		bool tty, status;
	} cases[] = { { false, false }, { true, false }, { true, true } };
	for (auto c : cases) {
		SCOPED_TRACE(std::string(c.tty ? "on a terminal" : "into a pipe") + (c.status ? ", --status" : ""));
		scratchdir();
		writefile("a.txt", text);
		std::vector<std::string> args = { "--control=s", "a.txt" };
		if (c.status)
			args.push_back("--status");
		player p(args, c.tty);
		client k("s");
		k.ask(cmd("pause"));
		json d;
		for (int i = 0; i < 100; i++) {
			d = k.ask(cmd("status"))["data"];
			if (d["percent"].is_number())
				break;
			usleep(20000);
		}
		ASSERT_TRUE(d["left"].is_number()) << d.dump();
		// 89 characters at 40 ms, and the gap of 3 s.
		EXPECT_GT(d["left"].get<double>(), 5.0);
		EXPECT_LT(d["left"].get<double>(), 7.0);
		EXPECT_TRUE(d["total"].is_number());
		// Half of them, 44: sentence 4 has 47 before it, 3 has 28.
		EXPECT_EQ(k.ask(cmd("goto", "{\"percent\": 50}"))["error"], "success");
		EXPECT_FALSE(k.event("sentence", 3).is_discarded());
		// There, paused: the place is straight playback's to sentence 3,
		// and it and the time left make the total.
		d = k.ask(cmd("status"))["data"];
		EXPECT_NEAR(d["place"].get<double>(), 28 * 0.04, 0.1) << d.dump();
		EXPECT_NEAR(d["place"].get<double>() + d["left"].get<double>(), d["total"].get<double>(), 0.002);
		EXPECT_EQ(k.ask(cmd("goto", "{\"percent\": 101}"))["error"], "bad argument");
	}
}

// Paused until the text's length is known.
static void
untilknown(client &k)
{
	k.ask(cmd("pause"));
	for (int i = 0; i < 100 && !k.ask(cmd("status"))["data"]["percent"].is_number(); i++)
		usleep(20000);
}

// What goes out at full speed counts in the share, as its steps would:
// 300 sentences of 12 characters at once, then 10 at 40 ms each.
TEST(Control, ShareAfterFullSpeed)
{
	for (bool tty : { false, true }) {
		SCOPED_TRACE(tty ? "on a terminal" : "into a pipe");
		scratchdir();
		std::string fast, slow;
		for (int i = 0; i < 300; i++)
			fast += "Fast " + std::to_string(i % 10) + " here. ";
		for (int i = 0; i < 10; i++)
			slow += "Slow " + std::to_string(i) + " here. ";
		writefile("a.txt", "[]" + fast + "\n\n[c40]" + slow);
		player p({ "--control=s", "a.txt" }, tty);
		client k("s");
		ASSERT_FALSE(k.event("sentence", 302).is_discarded());
		untilknown(k);
		json d = k.ask(cmd("status"))["data"];
		ASSERT_TRUE(d["percent"].is_number()) << d.dump();
		// 3600 of 3740 characters, and a few of the slow ones.
		EXPECT_GE(d["percent"].get<int>(), 96) << d.dump();
		EXPECT_LE(d["percent"].get<int>(), 99) << d.dump();
	}
}

// A goto by share goes to the sentence that holds the character with so
// many of the text's characters before it (of 89: sentence 3 has 28
// before it, 4 has 47, 6 has 76), on or back; to the end for all of them.
TEST(Control, GotoShare)
{
	static const struct {
		int from;            // the sentence gone to first, or 0
		int percent;
		bool tty;
		const char *error;
		const char *event;   // name:number
		bool whole = false;  // --accessible
	} cases[] = {
		// from, percent, tty; error, event; whole
		{ 0, 50, false, "success", "sentence:3" },
		{ 0, 52, false, "success", "sentence:3" },
		{ 0, 53, false, "success", "sentence:4" },
		{ 0, 86, false, "success", "sentence:6" },
		{ 0, 95, false, "success", "sentence:6" },
		{ 0, 99, false, "success", "sentence:6" },
		{ 0, 100, false, "success", "end:1" },
		{ 5, 10, true, "success", "sentence:1" },
		{ 5, 53, true, "success", "sentence:4" },
		{ 5, 0, true, "success", "sentence:1" },
		{ 5, 10, false, "cannot go back: output is not a terminal", "" },
		{ 6, 95, true, "success", "sentence:6" },
		{ 5, 10, true, "success", "sentence:1", true },
		{ 1, 53, true, "success", "sentence:4", true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.percent) + "% from sentence " + std::to_string(c.from) +
			(c.tty ? " on a terminal" : "") + (c.whole ? ", --accessible" : ""));
		scratchdir();
		writefile("a.txt", text);
		std::vector<std::string> args = { "--control=s", "a.txt", "a.txt" };
		if (c.whole)
			args.push_back("--accessible");
		player p(args, c.tty);
		client k("s");
		ASSERT_GE(k.fd, 0);
		untilknown(k);
		if (c.from) {
			k.ask(cmd("goto", "\"sentence\", " + std::to_string(c.from)));
			ASSERT_FALSE(k.event("sentence", c.from).is_discarded());
		}
		EXPECT_EQ(k.ask(cmd("goto", "{\"percent\": " + std::to_string(c.percent) + "}"))["error"], c.error);
		if (!*c.event)
			continue;
		std::string e = c.event;
		int n = atoi(e.c_str() + e.find(':') + 1);
		e.erase(e.find(':'));
		EXPECT_FALSE(k.event(e, n).is_discarded()) << c.event;
		if (e == "sentence") {
			EXPECT_EQ(k.ask(cmd("status"))["data"]["sentence"], n);
		}
	}
}

// A move on to the text's end, paused: the end is told at once, as a
// move tells where it lands, and status stands there: all of the text
// read, the gap of 3 s left, the place straight playback's to the end.
TEST(Control, EndStandsAtTheEnd)
{
	static const struct {
		const char *first, *line;
	} cases[] = {
		{ "", "end" },
		{ "", "goto {\"percent\": 100}" },
		{ "", "goto \"sentence\", 9" },
		{ "goto \"paragraph\", 3", "forward \"paragraph\"" },
		{ "goto \"sentence\", 6", "forward \"sentence\"" },
	};
	auto line = [](const std::string &l) {
		size_t b = l.find(' ');
		return b == std::string::npos ? cmd(l) : cmd(l.substr(0, b), l.substr(b + 1));
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.first) + " " + c.line);
		scratchdir();
		writefile("a.txt", text);
		player p({ "--control=s", "a.txt" });
		client k("s");
		ASSERT_GE(k.fd, 0);
		untilknown(k);
		if (*c.first) {
			ASSERT_EQ(k.ask(line(c.first))["error"], "success");
			ASSERT_FALSE(k.event("sentence").is_discarded());
		}
		ASSERT_EQ(k.ask(line(c.line))["error"], "success");
		ASSERT_FALSE(k.event("end", 1).is_discarded());
		json d = k.ask(cmd("status"))["data"];
		EXPECT_EQ(d["paused"], true);
		EXPECT_EQ(d["percent"], 100) << d.dump();
		EXPECT_NEAR(d["left"].get<double>(), 3.0, 0.05) << d.dump();
		EXPECT_NEAR(d["place"].get<double>(), 90 * 0.04, 0.1) << d.dump();
		EXPECT_NEAR(d["place"].get<double>() + d["left"].get<double>(), d["total"].get<double>(), 0.002);
		// Told once: not again as the gap begins.
		k.ask(cmd("play"));
		EXPECT_TRUE(k.event("end", 1, 1).is_discarded());
	}
}

// With no keys, the socket is what releases holds: each is told, status
// says so and names the paragraph it goes on with, the text stands still
// until release.
TEST(Control, ReleasesHolds)
{
	scratchdir();
	writefile("a.txt", text);
	player p({ "--control=s", "--hold=paragraph", "--no-keys", "--gap=0", "a.txt" });
	client k("s");
	ASSERT_GE(k.fd, 0);
	for (int n = 2; n <= 3; n++) {
		SCOPED_TRACE(n);
		ASSERT_FALSE(k.event("hold").is_discarded());
		json d = k.ask(cmd("status"))["data"];
		EXPECT_EQ(d["holding"], true);
		EXPECT_EQ(d["paused"], true);
		EXPECT_EQ(d["paragraph"], n);
		size_t shown = p.bytes();
		usleep(300000);
		EXPECT_EQ(p.bytes(), shown);
		EXPECT_EQ(k.ask(cmd("release"))["error"], "success");
		EXPECT_FALSE(k.event("play").is_discarded());
	}
	EXPECT_EQ(k.ask(cmd("release"))["error"], "not holding");
	EXPECT_FALSE(k.event("end").is_discarded());
	EXPECT_EQ(p.wait(), 0);
}

// The second text from its start to its end, as every client hears it.
TEST(Control, EventsAsItPlays)
{
	scratchdir();
	writefile("a.txt", text);
	player p({ "--control=s", "-s", "4", "--gap=0", "a.txt", "a.txt" });
	client k("s");
	json t = k.event("text", 2);
	EXPECT_EQ(t["name"], "a.txt");
	EXPECT_EQ(t["count"], 2);
	std::vector<std::string> heard;
	for (json j = k.next(); !j.is_discarded(); j = k.next()) {
		std::string e = j.value("event", "");
		heard.push_back(e + " " + std::to_string(j.value("number", 0)) + " " + j.value("words", j.value("name", "")));
		if (e == "end")
			break;
	}
	std::vector<std::string> want = {
		"paragraph 1 One is first.", "sentence 1 One is first.", "sentence 2 Two is next.",
		"paragraph 2 Three starts anew.", "sentence 3 Three starts anew.", "sentence 4 Four goes on.",
		"sentence 5 Five ends it.", "paragraph 3 Six is last.", "sentence 6 Six is last.", "end 2 a.txt",
	};
	EXPECT_EQ(heard, want);
	EXPECT_EQ(p.wait(), 0);
}

// A sentence's first words as UTF-8 whatever the text's set, its markup
// and escapes left out, its line ends as blanks, cut after a word.
TEST(Control, FirstWords)
{
	const struct {
		const char *text, *words;
	} cases[] = {
		{ "Caf\xe9 ouvert. Fin.", "Caf\u00e9 ouvert." },
		{ "Caf\xc3\xa9 ouvert. Fin.", "Caf\u00e9 ouvert." },
		{ "One [p100]is\nfirst. Fin.", "One is first." },
		{ "A \\[b\\] here. Fin.", "A [b] here." },
		{ "Words and words and words and words and words and words and more. Fin.",
			"Words and words and words and words and words" },
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.text);
		scratchdir();
		writefile("a.txt", std::string("[c40]") + c.text);
		writefile("b.txt", std::string("[c40]") + c.text);
		player p({ "--control=s", "--gap=0", "a.txt", "b.txt" });
		client k("s");
		k.ask(cmd("next"));
		ASSERT_FALSE(k.event("text", 2).is_discarded());
		json e = k.event("sentence", 1);
		EXPECT_EQ(e.value("words", ""), c.words);
	}
}

// Lines that are no command: each replied to with its error, or not at
// all, and nothing else changed.
struct badline {
	std::string bytes;
	std::string error;   // "" for no reply
};

static std::string
padded(int size)
{
	std::string s = cmd("status");
	return s + std::string(size - s.size(), ' ');
}

static const std::vector<badline> badlines = {
	// bytes, error
	{ "nonsense\n", "invalid JSON" },
	{ "{\"command\": [\"pause\"]\n", "invalid JSON" },
	{ "[\"pause\"]\n", "bad argument" },
	{ "\"pause\"\n", "bad argument" },
	{ "{\"command\": \"pause\"}\n", "bad argument" },
	{ "{\"command\": []}\n", "bad argument" },
	{ "{\"command\": [7]}\n", "bad argument" },
	{ "{\"cmd\": [\"pause\"]}\n", "bad argument" },
	{ "{\"command\": [\"pause\"], \"request_id\": 1.5}\n", "bad argument" },
	{ "{\"command\": [\"pause\"], \"request_id\": [1]}\n", "bad argument" },
	{ "{\"command\": [\"speed\", \"2\"]}\n", "bad argument" },
	{ "{\"command\": [\"speed\", null]}\n", "bad argument" },
	{ "{\"command\": [\"Pause\"]}\n", "unknown command" },
	{ "{\"command\": [\"nosuch\", 1]}\n", "unknown command" },
	{ std::string("{\"command\": [\"pa\0use\"]}\n", 24), "invalid JSON" },
	{ std::string("\0\n", 2), "invalid JSON" },
	{ "{\"command\": [\"pause\"], \"x\": \"\xff\xfe\"}\n", "invalid JSON" },
	{ "{\"command\": [\"pause\"], \"x\": \"\xc3\x28\"}\n", "invalid JSON" },
	{ "{\"command\": [\"pause\"], \"x\": \"" + std::string(65 << 10, 'a') + "\"}\n", "line too long" },
	{ padded(64 << 10) + "\n", "success" },
	{ padded((64 << 10) + 1) + "\n", "line too long" },
	{ "\n", "" },
	{ "   \r\n", "" },
};

TEST(Control, BadLines)
{
	scratchdir();
	writefile("a.txt", "[c100]" + std::string(400, 'x'));
	player p({ "--control=s", "a.txt" });
	client k("s");
	for (const badline &b : badlines) {
		SCOPED_TRACE(b.bytes.substr(0, 60));
		k.send(b.bytes);
		if (!b.error.empty()) {
			json r = k.reply();
			EXPECT_EQ(r.value("error", "none"), b.error);
			EXPECT_FALSE(r.contains("request_id"));
		}
		// Nothing else: the next line is this one's reply, and the
		// player plays on as it was.
		json r = k.ask("{\"command\": [\"status\"], \"request_id\": 1}");
		EXPECT_EQ(r["request_id"], 1);
		EXPECT_EQ(r["data"]["paused"], false);
		EXPECT_EQ(r["data"]["speed"], 1.0);
	}
	// Half a line, then gone: nothing of it is carried out.
	{
		client h("s");
		h.send("{\"command\": [\"pau");
	}
	client h("s");
	h.send("se\"]}\n");
	EXPECT_EQ(h.reply().value("error", ""), "invalid JSON");
	EXPECT_EQ(k.ask(cmd("status"))["data"]["paused"], false);
}

TEST(Control, EightClients)
{
	scratchdir();
	writefile("a.txt", "[c100]" + std::string(400, 'x'));
	player p({ "--control=s", "a.txt" });
	std::vector<std::unique_ptr<client>> ks;
	for (int i = 0; i < 8; i++) {
		ks.emplace_back(new client("s"));
		ASSERT_GE(ks.back()->fd, 0);
	}
	// Each its own reply, asked all at once.
	for (int i = 0; i < 8; i++)
		ks[i]->send("{\"command\": [\"status\"], \"request_id\": " + std::to_string(i) + "}\n");
	for (int i = 0; i < 8; i++) {
		json r = ks[i]->reply();
		EXPECT_EQ(r["request_id"], i);
		EXPECT_EQ(r["error"], "success");
	}
	// One pauses, every one hears it.
	EXPECT_EQ(ks[3]->ask(cmd("pause"))["error"], "success");
	for (int i = 0; i < 8; i++)
		EXPECT_FALSE(ks[i]->event("pause").is_discarded()) << i;
	EXPECT_EQ(ks[5]->ask(cmd("quit"))["error"], "success");
	EXPECT_EQ(p.wait(), 0);
}

// A client that never reads does not hold the player: its pace is kept,
// the others hear it all, and once a megabyte waits for it it is dropped.
TEST(Control, ClientThatNeverReads)
{
	scratchdir();
	std::string many;
	for (int i = 0; i < 30000; i++)
		many += "A. ";
	// Time for the clients to come, then the burst, then the pace.
	writefile("a.txt", "[p500][]" + many + "[p4000][c100]abcdefghij");
	player p({ "--control=s", "--gap=0", "a.txt" });
	client idle("s");
	client k("s");
	ASSERT_GE(idle.fd, 0);
	ASSERT_GE(k.fd, 0);
	int sentences = 0;
	for (json j = k.next(); !j.is_discarded(); j = k.next()) {
		sentences += j.value("event", "") == "sentence";
		if (j.value("event", "") == "end")
			break;
	}
	EXPECT_GE(sentences, 30000);
	ASSERT_EQ(p.wait(), 0);
	std::string shown = p.shown;
	size_t from = shown.find('a');
	ASSERT_NE(from, std::string::npos);
	ASSERT_EQ(shown.substr(from), "abcdefghij");
	for (size_t i = from; i < shown.size(); i++) {
		double due = std::ceil((4500 + (i - from) * 100) * 91 / 1000.0) / 91;
		EXPECT_GE(p.at[i], due) << "byte " << i - from << " early";
		EXPECT_LE(p.at[i], due + 0.15) << "byte " << i - from << " late";
	}
	// What it was sent stops short, and the socket is closed on it.
	std::string got;
	char b[65536];
	ssize_t n;
	while ((n = read(idle.fd, b, sizeof b)) > 0)
		got.append(b, n);
	EXPECT_EQ(n, 0);
	EXPECT_LE(got.size(), (size_t)(1 << 20) + (1 << 18));
	EXPECT_EQ(got.find("\"end\""), std::string::npos);
}

// Clients that come and go at once, one mid-line and one without waiting
// for its reply: the player serves the next and plays to its end.
TEST(Control, ClientsThatVanish)
{
	scratchdir();
	writefile("a.txt", "[c20]" + std::string(50, 'x'));
	player p({ "--control=s", "--gap=0", "a.txt" });
	for (int i = 0; i < 20; i++)
		client gone("s");
	{
		client mid("s");
		mid.send("{\"command\": [\"pa");
		struct linger l = { 1, 0 };   // a reset, not a close
		setsockopt(mid.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
	}
	{
		client noreply("s");
		noreply.send(cmd("status") + "\n" + cmd("status") + "\n");
	}
	client k("s");
	EXPECT_EQ(k.ask(cmd("status"))["data"]["paused"], false);
	EXPECT_FALSE(k.event("end").is_discarded());
	EXPECT_EQ(p.wait(), 0);
	EXPECT_EQ(p.shown, std::string(50, 'x'));
}

// The socket is its owner's alone, a dead player's is replaced, and what
// else is at the path is left alone.
TEST(Control, OwnersAlone)
{
	scratchdir();
	writefile("a.txt", "[c100]" + std::string(100, 'x'));
	// A socket nobody listens on, as a player that was killed leaves it.
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	strcpy(a.sun_path, "s");
	ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
	close(fd);
	mode_t was = umask(0);
	player p({ "--control=s", "a.txt" });
	client k("s");
	ASSERT_GE(k.fd, 0);
	EXPECT_EQ(k.ask(cmd("status"))["error"], "success");
	struct stat s;
	ASSERT_EQ(lstat("s", &s), 0);
	EXPECT_TRUE(S_ISSOCK(s.st_mode));
	EXPECT_EQ(s.st_mode & 0777, 0600u);
	umask(was);
}

struct refusal {
	const char *setup;   // a shell command run first
	std::string path;
	const char *said;    // what the message says after the path
};

static const std::vector<refusal> refusals = {
	// setup, path, said
	{ "echo keep > f", "f", "something that is no socket is there; it is left alone" },
	{ "mkdir d", "d", "something that is no socket is there; it is left alone" },
	{ "ln -s a.txt l", "l", "something that is no socket is there; it is left alone" },
	{ "", "live", "a player listens there already" },
	{ "", "nodir/s", "No such file or directory" },
	{ "", std::string(120, 'n'), "File name too long" },
};

TEST(Control, PathsRefused)
{
	scratchdir();
	writefile("a.txt", "[c100]" + std::string(100, 'x'));
	player live({ "--control=live", "a.txt" });
	client k("live");
	ASSERT_GE(k.fd, 0);
	for (const refusal &r : refusals) {
		SCOPED_TRACE(r.path);
		if (*r.setup) {
			ASSERT_EQ(shell(r.setup).status, 0);
		}
		ran x = shell(std::string(READER_BIN) + " --control=" + r.path + " a.txt");
		EXPECT_EQ(x.status, 2);
		EXPECT_EQ(x.out, "");
		EXPECT_EQ(x.err, "reader: --control: " + r.path + ": " + r.said + "\n");
	}
	EXPECT_EQ(readwhole("f"), "keep\n");
	EXPECT_EQ(k.ask(cmd("status"))["error"], "success");   // the live one serves on
	ran x = shell(std::string(READER_BIN) + " --control= a.txt");
	EXPECT_EQ(x.status, 2);
	EXPECT_NE(x.err.find("--control: '' is not a path"), std::string::npos) << x.err;
}

// However the run ends the socket goes, but only while it is the one the
// player made.
struct ending {
	const char *name;
	int sig;          // sent to the player; 0: none
	bool replaced;    // another file put at the path meanwhile
	int status;       // the player's exit status, -1 for a signal
};

static const std::vector<ending> endings = {
	// name, signal, replaced, status
	{ "played to its end", 0, false, 0 },
	{ "Ctrl-C", SIGINT, false, -1 },
	{ "SIGTERM", SIGTERM, false, -1 },
	{ "SIGHUP", SIGHUP, false, -1 },
	{ "another file there", SIGTERM, true, -1 },
	{ "another file there at the end", 0, true, 0 },
};

TEST(Control, RemovedAtEveryEnd)
{
	for (const ending &e : endings) {
		SCOPED_TRACE(e.name);
		scratchdir();
		writefile("a.txt", "[c20]" + std::string(50, 'x'));
		player p({ "--control=s", "--gap=0", "a.txt" });
		client k("s");
		ASSERT_GE(k.fd, 0);
		// The socket is there before the text is opened: a reply says
		// when it is playing.
		bool playing = false;
		for (int i = 0; i < 500 && !playing; i++)
			if (!(playing = k.ask(cmd("status"))["data"]["name"] == "a.txt"))
				usleep(10000);
		ASSERT_TRUE(playing);
		if (e.replaced) {
			ASSERT_EQ(rename("a.txt", "s"), 0);   // not the player's socket any more
		}
		if (e.sig)
			kill(p.pid, e.sig);
		EXPECT_EQ(p.wait(), e.status);
		struct stat s;
		if (e.replaced)
			EXPECT_TRUE(lstat("s", &s) == 0 && S_ISREG(s.st_mode));
		else
			EXPECT_NE(lstat("s", &s), 0);
	}
}

// pacekit remote: a command and its reply, with its exit status.
struct remotecase {
	std::string args;
	int status;
	std::string out;   // found in what it prints
};

static const std::vector<remotecase> remotecases = {
	// args, status, out
	{ "s status", 0, "\"error\":\"success\",\"data\":{\"name\":\"a.txt\"" },
	{ "s speed 2", 0, "\"error\":\"success\",\"data\":2.0" },
	{ "s speed 1.5", 0, "\"data\":1.5" },
	{ "s speed +", 0, "\"data\":1.875" },
	{ "s speed fast", 1, "\"error\":\"bad argument\"" },
	{ "s goto sentence 2", 0, "\"error\":\"success\"" },
	{ "s nosuch", 1, "\"error\":\"unknown command\"" },
	{ "s --json '[\"speed\", 1]'", 0, "\"data\":1.0" },
	{ "s --json '[\"goto\", {\"sentence\": 1}]'", 1, "cannot go back" },
	{ "s --json 'speed'", 2, "" },
	{ "s --json '{}'", 2, "" },
	{ "s", 2, "" },
	{ "", 2, "" },
	{ "nosuch status", 2, "" },
	{ "a.txt status", 2, "" },
};

TEST(Control, Remote)
{
	scratchdir();
	writefile("a.txt", text);
	player p({ "--control=s", "a.txt" });
	client k("s");
	k.ask(cmd("pause"));
	for (const remotecase &c : remotecases) {
		SCOPED_TRACE(c.args);
		ran r = shell(std::string(PACEKIT_BIN) + " remote " + c.args);
		EXPECT_EQ(r.status, c.status);
		if (c.status == 2)
			EXPECT_NE(r.err, "");
		else
			EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
	}
	// A reply that cannot be printed is said, not taken for an error reply.
	ran full = shell(std::string(PACEKIT_BIN) + " remote s status >/dev/full");
	EXPECT_EQ(full.status, 1);
	EXPECT_EQ(full.err, "pacekit: standard output: No space left on device\n");
	// --events: each as it comes, until the player goes.
	ASSERT_EQ(system((std::string(PACEKIT_BIN) + " remote s --events > events &").c_str()), 0);
	// It hears once it is there.
	for (int i = 0; i < 500 && readwhole("events").find("speed") == std::string::npos; i++) {
		k.ask(cmd("speed", i % 2 ? "1" : "2"));
		usleep(10000);
	}
	k.ask(cmd("play"));
	k.ask(cmd("speed", "4"));
	EXPECT_FALSE(k.event("end").is_discarded());
	EXPECT_EQ(p.wait(), 0);
	std::string ev;
	for (int i = 0; i < 500 && (ev = readwhole("events")).find("\"end\"") == std::string::npos; i++)
		usleep(10000);
	EXPECT_NE(ev.find("{\"event\":\"play\"}\n{\"event\":\"speed\",\"speed\":4.0}\n"), std::string::npos) << ev;
	EXPECT_NE(ev.find("{\"event\":\"end\",\"name\":\"a.txt\",\"number\":1}\n"), std::string::npos) << ev;
}

// The README's way with socat.
TEST(Control, Socat)
{
	NEED(lacking("socat"));
	scratchdir();
	writefile("a.txt", text);
	player p({ "--control=s", "a.txt" });
	client k("s");
	ran r = shell("echo '{\"command\": [\"status\"]}' | socat - UNIX-CONNECT:s");
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("\"error\":\"success\",\"data\":{\"name\":\"a.txt\""), std::string::npos) << r.out;
}

// A move asked on the socket shows as its key's does: the screen right
// after it, in a real terminal.
TEST(Control, MovesOnTheScreen)
{
	NEED(lacking("tmux"));
	scratchdir();
	writefile("a.txt", "[c40]One is first. Two is next. Three is here.");
	term t;
	t.type(std::string(READER_BIN) + " --control=s a.txt");
	t.keys("Enter");
	client k("s");
	ASSERT_GE(k.fd, 0);
	k.ask(cmd("pause"));
	EXPECT_EQ(k.ask(cmd("goto", "\"sentence\", 3"))["error"], "success");
	EXPECT_FALSE(k.event("sentence", 3).is_discarded());
	auto row = [&](int n) {
		std::string s = t.screen();
		for (int i = 0; i < n; i++)
			s.erase(0, s.find('\n') + 1);
		return s.substr(0, s.find('\n'));
	};
	for (int i = 0; i < 200 && t.cursor() != "27,1\n"; i++)
		usleep(50000);
	EXPECT_EQ(row(1), "One is first. Two is next.");
	EXPECT_EQ(t.cursor(), "27,1\n");
	EXPECT_EQ(k.ask(cmd("back"))["error"], "success");
	EXPECT_FALSE(k.event("sentence", 2).is_discarded());
	for (int i = 0; i < 200 && t.cursor() != "14,1\n"; i++)
		usleep(50000);
	EXPECT_EQ(row(1), "One is first.");
	EXPECT_EQ(t.cursor(), "14,1\n");
	EXPECT_EQ(row(2), "");
	// A command while the keys' page shows closes it first, the text
	// drawn again, as Esc does.
	t.keys("'?'");
	ASSERT_TRUE(t.shows("keys 1/"));
	EXPECT_EQ(k.ask(cmd("forward", "\"sentence\""))["error"], "success");
	// (drawn again from the top, the shell's line gone)
	for (int i = 0; i < 200 && row(0) != "One is first. Two is next."; i++)
		usleep(50000);
	EXPECT_EQ(row(0), "One is first. Two is next.");
	EXPECT_EQ(t.screen().find("keys 1/"), std::string::npos) << t.screen();
	EXPECT_EQ(k.ask(cmd("forward", "\"paragraph\""))["error"], "success");
	for (int i = 0; i < 200 && row(0) != "One is first. Two is next. Three is here."; i++)
		usleep(50000);
	EXPECT_EQ(row(0), "One is first. Two is next. Three is here.");
	k.ask(cmd("quit"));
	EXPECT_TRUE(t.prompt());
}

// End paused, in a real terminal: right after it the status row stands at
// the text's end (the place the total less the gap, no holds left, still
// paused), and the socket tells end at once.
TEST(Control, EndKeyStandsAtTheEnd)
{
	NEED(lacking("tmux"));
	scratchdir();
	writefile("a.txt", "[c100]Alpha beta.[p300] Gamma delta epsilon zeta.\n\n"
			   "Eta theta iota.[p300] Kappa lambda mu nu.\n");
	term t(60, 10);
	t.type(std::string(READER_BIN) + " --status --hold=sentence -g 20000 --control=s a.txt");
	t.keys("Enter");
	client k("s");
	ASSERT_GE(k.fd, 0);
	auto row = [&] {
		std::string s = t.screen();
		s.erase(s.find_last_not_of("\n ") + 1);
		return s.substr(s.rfind('\n') + 1);
	};
	auto secs = [](const std::string &ms) { return atoi(ms.c_str()) * 60 + atoi(ms.c_str() + ms.find(':') + 1); };
	ASSERT_TRUE(t.shows("hold  2 holds"));
	t.keys("Space");
	ASSERT_TRUE(t.shows("Gamma"));
	t.keys("Space");
	ASSERT_TRUE(t.shows("paused"));
	t.keys("End");
	EXPECT_FALSE(k.event("end", 1, 3).is_discarded());
	ASSERT_TRUE(t.shows("100%"));
	std::string r = row();
	EXPECT_NE(r.find("100%  x1  paused  0 holds"), std::string::npos) << r;
	// " a.txt  0:08 / 0:28  100% ..."
	size_t at = r.find("a.txt  ") + 7, slash = r.find(" / ", at);
	ASSERT_NE(slash, std::string::npos) << r;
	int place = secs(r.substr(at, slash - at)), total = secs(r.substr(slash + 3));
	EXPECT_GE(total - place, 19) << r;
	EXPECT_LE(total - place, 21) << r;
	EXPECT_GE(place, 7) << r;
	k.ask(cmd("quit"));
	EXPECT_TRUE(t.prompt());
}
