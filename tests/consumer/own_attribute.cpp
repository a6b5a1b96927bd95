// The program's own class Attribute, with inline members of the same names as the library's
// column: the two are different classes, so the linker keeps both and neither is used for the
// other.
#include <string>

struct Attribute {
  std::string name = "own";
  int size = 7;
  int getSize() const { return size; }
  std::string getName() const { return name; }
};

int ownAttributeSize() {
  Attribute own;
  return own.getSize() + static_cast<int>(own.getName().size());
}
