// The command line on the stand-in: arguments are already UTF-8, and
// streams have no text mode.
#include "tools/cli/cli.h"

namespace cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryMode(FILE* stream)
{
    (void)stream;
}

}  // namespace cli
