/*
 * Writes one line to standard error and exits with status 1.
 */
#include <cstdio>

int main()
{
    std::fputs ("lirovan-render: not built yet\n", stderr);
    return 1;
}
