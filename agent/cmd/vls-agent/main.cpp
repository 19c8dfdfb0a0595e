#include "agent/cmd/vls-agent/command.hpp"

int main(int argc, char** argv) { return vls::cmd::Main(argc, argv); }
