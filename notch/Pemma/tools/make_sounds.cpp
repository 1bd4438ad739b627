// Writes Pemma's built-in interface sounds into the folder given as the
// only argument (the build runs it for the "sounds" folder beside pemma).

#include <cstdio>

#include <OlvaneKit/Sound/SoundSynth.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pemma_make_sounds <folder>\n");
    return 2;
  }
  if (!pemma::writeBuiltInSounds(argv[1])) {
    std::fprintf(stderr, "pemma_make_sounds: cannot write the sounds into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
