#include "Attribute.h"

#include <iostream>
#include <utility>

namespace {
const char kColumnRule[] = "-------------\n";
}  // namespace

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

Attribute::Attribute(std::string name, std::string type, bool key, int width)
    : name(std::move(name)), type(std::move(type)), key(key), width(width) {}

void Attribute::append(std::string&& value) {
  // Each time a column grows, its values move to a new buffer and the old one is given back; with
  // doubling, the buffers given back add up to as much memory as the final one, all of it
  // written once. Large columns grow fourfold instead, so they add up to a third of it. The
  // part of a buffer not yet written takes no memory.
  const size_t kLarge = 1 << 14;
  if (values.size() == values.capacity() && values.capacity() >= kLarge) {
    values.reserve(4 * values.capacity());
  }
  values.push_back(std::move(value));
}

void Attribute::removeCell(int index) { values.erase(values.begin() + index); }

std::string Attribute::operator[](int index) const { return values[index]; }

std::vector<std::string> Attribute::getValues() const { return values; }

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int Attribute::getSize() const { return static_cast<int>(values.size()); }

int Attribute::getWidth() const { return width; }

void Attribute::display() const {
  std::string text;
  appendColumnBlock(text, *this);
  std::cout << text;
}

void Attribute::clearAllValues() { values.clear(); }

Attribute emptyColumnLike(const Attribute& column) {
  return Attribute(column.getName(), column.getType(), column.isKey(), column.getWidth());
}

void appendColumnBlock(std::string& out, const Attribute& column) {
  out += kColumnRule;
  out += column.name;
  out += '\n';
  out += typeLine(column.type, column.width);
  out += "\n\n";
  for (const std::string& value : column.values) {
    out += value;
    out += '\n';
  }
  out += kColumnRule;
}

std::string typeLine(const std::string& type, int width) {
  if (type != "VARCHAR") return type;
  return type + "(" + std::to_string(width) + ")";
}
