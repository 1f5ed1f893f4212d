// Writes the seed inputs of userprops_fuzz into the folder given as the first argument: the key
// length byte, the key, then a user-property buffer.
#include <string>

#include "SeedFolder.h"

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  const std::string key = "Lumo_GI_Multipier";
  const std::string k = std::string(1, char(key.size())) + key;
  const std::string seeds[] = {
      k + "Lumo_GI_Multipier=0,5",
      k + "a = 1\r\nLumo_GI_Multipier = 2 = 3\r\n",
      k + "Lumo_GI_Multipier\r\nb = 2",
      k + "xLumo_GI_Multipier_2 = -1e38\r",
      k + "Lumo_GI_Multipier = " + std::string(300, '9'),
      std::string("\x01=") + "==,=\n=",
  };
  fuzzseeds::SeedFolder out(folder);
  for (const std::string& s : seeds)
    if (!out.write(s)) return 1;
  return 0;
}
