#pragma once

// A psql session on pipes for the benchmarks that compare a run of ours with psql's run of the
// same statement: started once, then given the same script each run; a run ends at a marker line
// that psql echoes after the rows.

#include "bench/support/Median.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

inline std::vector<char*> Argv(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// psql unaligned, tuples only, quiet, without ~/.psqlrc: its cheapest output.
inline std::vector<std::string> PsqlCommand(const std::string& psql, const std::string& host, int port,
                                            const std::string& user, const std::string& database)
{
    return {psql, "-X", "-q", "-A", "-t", "-h", host, "-p", std::to_string(port), "-U", user, "-d", database};
}

class PsqlSession {
public:
    // command: psql and its arguments; script: what each run sends (ended by a line break).
    PsqlSession(const std::vector<std::string>& command, const std::string& script)
        : m_run(script + "\\echo " + Marker + "\n")
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            Fail("no pipe for psql");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<char*> argv = Argv(command);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            Fail("cannot start psql");
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
    }

    ~PsqlSession()
    {
        std::fclose(m_in);
        std::fclose(m_out);
        waitpid(m_pid, nullptr, 0);
    }

    PsqlSession(const PsqlSession&) = delete;
    PsqlSession& operator=(const PsqlSession&) = delete;

    // Sends the script and returns the number of rows printed.
    int Run()
    {
        std::fputs(m_run.c_str(), m_in);
        std::fflush(m_in);
        int rows = 0;
        char* line = nullptr;
        std::size_t capacity = 0;
        while (getline(&line, &capacity, m_out) > 0) {
            if (std::strncmp(line, Marker, std::strlen(Marker)) == 0) {
                std::free(line);
                return rows;
            }
            ++rows;
        }
        std::free(line);
        Fail("psql ended early");
    }

private:
    static constexpr const char* Marker = "--quellar-bench-end--";
    std::string m_run;
    pid_t m_pid = 0;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

} // namespace bench
