// A terminal emulator for the tests: a tmux server of each test's own.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fake.h"

// A tmux server of the test's own, on a socket of its own that is
// removed with it, its one window 60 columns wide and a shell in it whose
// prompt is "$ ".
struct term {
	std::string sock;

	term(int cols = 60, int rows = 12)
	{
		static int n;
		sock = "/tmp/readertest." + std::to_string(getpid()) + "." + std::to_string(n++);
		tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
			" 'PS1=\"$ \" PROMPT_COMMAND= bash --norc --noprofile'");
		tmux("set-option -g remain-on-exit on");
		EXPECT_TRUE(prompt()) << "no prompt";
	}
	~term()
	{
		tmux("kill-server");
		unlink(sock.c_str());
	}
	void tmux(const std::string &args)
	{
		std::string c = "tmux -S " + sock + " " + args + " >/dev/null 2>&1";
		(void)!system(c.c_str());
	}
	std::string ask(const std::string &args)
	{
		std::string c = "tmux -S " + sock + " " + args + " 2>/dev/null > asked";
		(void)!system(c.c_str());
		return readwhole("asked");
	}
	void keys(const std::string &k) { tmux("send-keys -t 0 " + k); }
	void type(const std::string &line) { tmux("send-keys -t 0 -l '" + line + "'"); }
	std::string screen() { return ask("capture-pane -p -t 0"); }
	// Clears the screen once the shell is reading, and waits until it is
	// clear: typed while a player still runs, "clear" would be its keys.
	bool clear()
	{
		if (!prompt())
			return false;
		type("clear");
		keys("Enter");
		for (int i = 0; i < 200; i++) {
			std::string x = screen();
			if (x.find('\n') >= x.find_last_not_of("\n"))
				return true;
			usleep(50000);
		}
		return false;
	}
	// Waits up to 10 s for the screen to show s.
	bool shows(const std::string &s)
	{
		for (int i = 0; i < 200; i++) {
			if (screen().find(s) != std::string::npos)
				return true;
			usleep(50000);
		}
		return false;
	}
	// Waits up to 10 s for the screen to show s last of all.
	bool last(const std::string &s)
	{
		for (int i = 0; i < 500; i++) {
			std::string x = screen();
			x.erase(x.find_last_not_of("\n ") + 1);
			if (x.size() >= s.size() && x.compare(x.size() - s.size(), s.size(), s) == 0)
				return true;
			usleep(20000);
		}
		return false;
	}
	// Where the cursor stands: "column,row".
	std::string cursor() { return ask("display-message -p -t 0 '#{cursor_x},#{cursor_y}'"); }
	// The screen and the cursor once both have stood still for ms; up to
	// 10 s.
	std::string still(int ms = 1000)
	{
		std::string was, now;
		double since = seconds(), start = since;
		while (seconds() - start < 10) {
			now = screen() + cursor();
			if (now != was)
				was = now, since = seconds();
			else if (seconds() - since >= ms / 1000.0)
				break;
			usleep(50000);
		}
		return now;
	}
	// Waits up to 10 s for the screen and the cursor to be s, as still()
	// gives them.
	bool becomes(const std::string &s)
	{
		for (int i = 0; i < 200; i++) {
			if (screen() + cursor() == s)
				return true;
			usleep(50000);
		}
		return false;
	}
	// Waits up to 10 s for the shell's prompt on the last line.
	bool prompt()
	{
		for (int i = 0; i < 200; i++) {
			std::string x = screen();
			x.erase(x.find_last_not_of("\n") + 1);
			if (x.size() && x.substr(x.rfind('\n') + 1) == "$")
				return true;
			usleep(50000);
		}
		return false;
	}
	// Waits up to 10 s for the terminal to be in key mode, or out of it.
	bool keymode(bool on = true)
	{
		std::string tty = ask("display-message -p -t 0 '#{pane_tty}'");
		tty.erase(tty.find_last_not_of("\n") + 1);
		for (int i = 0; i < 200; i++) {
			(void)!system(("stty -a -F " + tty + " > modes 2>/dev/null").c_str());
			std::string m = readwhole("modes");
			if ((m.find("-icanon") != std::string::npos && m.find("-echo ") != std::string::npos) == on)
				return true;
			usleep(50000);
		}
		return false;
	}
	// The process the shell runs, or 0.
	pid_t child()
	{
		std::string sh = ask("display-message -p -t 0 '#{pane_pid}'");
		(void)!system(("pgrep -P " + sh.substr(0, sh.find('\n')) + " > child").c_str());
		return atoi(readwhole("child").c_str());
	}
};
