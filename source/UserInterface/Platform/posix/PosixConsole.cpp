/*
 * Reports whether standard output is a terminal and writes whole strings to it.
 */
#include "Platform/Console.h"

#include <unistd.h>

namespace kelmarn::platform {

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void writeStdout(const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, left);
        // On an error or a zero-byte write, the rest of the text is dropped.
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace kelmarn::platform
