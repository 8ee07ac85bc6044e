/*
 * Hands the arguments after the program name to korsim::run, whose result becomes the exit code.
 */
#include <iostream>

#include "lab/korsim/korsimcommands.h"

int main(int argc, char** argv)
{
    return korsim::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
