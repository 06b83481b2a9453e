#include "main/app_main.h"

int main(int argc, char** argv) { return kelvo::app_main(argc, argv); }
