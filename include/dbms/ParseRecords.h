// The small records in which the statement handlers keep what they read from a statement: a table
// name, a column declaration or reference, and the operands and operator of one comparison.
// Every text field starts as "~"; nothing tests for that text, it is only the initial value.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <string>
#include <utility>

namespace dbms {

class PRelation {
 public:
  PRelation() = default;
  explicit PRelation(std::string name) : name(std::move(name)) {}
  void setPRelation(std::string newName) { name = std::move(newName); }
  std::string getName() const { return name; }

 private:
  std::string name = "~";
};

class PAttribute {
 public:
  void setPAttributeName(std::string newName) { name = std::move(newName); }
  void setPAttributeType(std::string newType) { type = std::move(newType); }
  void setPAttributeSize(int newSize) { size = newSize; }
  // Marks the column as part of the primary key; nothing clears the mark.
  void setPAttributeKey() { key = true; }
  // The column name.
  std::string getPAttribute() const { return name; }
  std::string getPAttributeType() const { return type; }
  bool getPAttributeKey() const { return key; }
  // The declared width (from a type token such as VARCHAR(20)), not a count of values.
  int getPAttributeSize() const { return size; }

 private:
  std::string name = "~";
  std::string type = "~";
  bool key = false;
  int size = 0;
};

class POperand {
 public:
  void setPOperand(std::string text) { operand = std::move(text); }
  std::string getPOperand() const { return operand; }

 private:
  std::string operand = "~";
};

class POp {
 public:
  void setPOp(std::string text) { opText = std::move(text); }
  std::string getPOp() const { return opText; }

 private:
  std::string opText = "~";
};

class PComparison {
 public:
  // Note the argument order, left operand, operator, right operand, which is not the order of
  // the fields.
  void setPComparison(std::string left, std::string opText, std::string right) {
    leftOperand.setPOperand(std::move(left));
    op.setPOp(std::move(opText));
    rightOperand.setPOperand(std::move(right));
  }

 private:
  POp op;
  POperand leftOperand;
  POperand rightOperand;
};

}  // namespace dbms
