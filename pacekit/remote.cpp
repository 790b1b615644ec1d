// pacekit remote: a command to a player's control socket and its reply,
// or the events it tells, for scripts.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#define JSON_NOEXCEPTION
#include <nlohmann/json.hpp>

#include "options.h"
#include "pacekit.h"

using json = nlohmann::ordered_json;

enum { patience = 10000 };   // ms to wait for a reply

static const char remoteusage[] = "usage: pacekit remote PATH COMMAND [ARG]...\n"
				  "       pacekit remote PATH --json '[\"COMMAND\", ARG...]'\n"
				  "       pacekit remote PATH --events\n";

static int
misused(const char *msg)
{
	fprintf(stderr, "pacekit: remote: %s\n", msg);
	fputs(remoteusage, stderr);
	return 2;
}

// The next line the player sends, without its end: false once it closes
// or says nothing for patience ms, if wait says not to wait for ever.
static bool
nextline(int fd, std::string *buf, std::string *line, bool wait)
{
	char b[4096];
	size_t nl;

	while ((nl = buf->find('\n')) == std::string::npos) {
		struct pollfd p = { fd, POLLIN, 0 };
		int r = poll(&p, 1, wait ? -1 : patience);
		if (r < 0 && errno == EINTR)
			continue;
		ssize_t n = r > 0 ? read(fd, b, sizeof b) : -1;
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		buf->append(b, n);
	}
	*line = buf->substr(0, nl);
	buf->erase(0, nl + 1);
	return true;
}

int
remotecmd(int argc, char **argv)
{
	json cmd = json::array();
	bool events = false;
	sockaddr_un a = {};
	int fd;

	if (argc < 1)
		return misused("no PATH given");
	if (argc < 2)
		return misused("no COMMAND given");
	const char *path = argv[0];
	if (!strcmp(argv[1], "--events")) {
		if (argc > 2)
			return misused("--events takes nothing after it");
		events = true;
	} else if (!strcmp(argv[1], "--json")) {
		if (argc != 3)
			return misused("--json takes one command array");
		cmd = json::parse(argv[2], nullptr, false);
		if (cmd.is_discarded() || !cmd.is_array())
			return misused("--json: not a JSON array");
	} else
		for (int i = 1; i < argc; i++) {
			double v;
			// What reads as a number is one; anything else a string.
			if (i > 1 && argnumber(argv[i], true, &v))
				cmd.push_back(v == (double)(int64_t)v && !strpbrk(argv[i], ".eE") ? json((int64_t)v) : json(v));
			else
				cmd.push_back(argv[i]);
		}
	a.sun_family = AF_UNIX;
	if (strlen(path) >= sizeof a.sun_path) {
		fprintf(stderr, "pacekit: remote: %s: %s\n", named(path), strerror(ENAMETOOLONG));
		return 2;
	}
	strcpy(a.sun_path, path);
	if ((fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0 || connect(fd, (sockaddr *)&a, sizeof a) < 0) {
		fprintf(stderr, "pacekit: remote: %s: %s\n", named(path), strerror(errno));
		return 2;
	}
	std::string buf, line;
	if (events) {
		// Each as it comes, until the player goes.
		while (nextline(fd, &buf, &line, true)) {
			json j = json::parse(line, nullptr, false);
			if (!j.is_discarded() && j.is_object() && j.contains("event")) {
				printf("%s\n", line.c_str());
				if (fflush(stdout) != 0 || ferror(stdout))
					break;
			}
		}
		if (fflush(stdout) != 0 || ferror(stdout)) {
			failed("standard output");
			return 1;
		}
		return 0;
	}
	json req = { { "command", cmd }, { "request_id", getpid() } };
	std::string s = req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
	for (size_t done = 0; done < s.size();) {
		ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "pacekit: remote: %s: %s\n", named(path), strerror(errno));
			return 2;
		}
		done += n;
	}
	// The events told meanwhile are passed over.
	while (nextline(fd, &buf, &line, false)) {
		json j = json::parse(line, nullptr, false);
		if (j.is_discarded() || !j.is_object() || !j.contains("error"))
			continue;
		auto id = j.find("request_id");
		if (id != j.end() && *id != getpid())
			continue;
		printf("%s\n", line.c_str());
		auto e = j.find("error");
		bool ok = e->is_string() && *e == "success";
		if (fflush(stdout) != 0 || ferror(stdout)) {
			failed("standard output");
			return 1;
		}
		return ok ? 0 : 1;
	}
	fprintf(stderr, "pacekit: remote: %s: no reply\n", named(path));
	return 2;
}
