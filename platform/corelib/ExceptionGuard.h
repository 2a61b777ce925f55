// The core library's exception-information object: a catch block records what it caught here;
// the object answers whether anything was caught and composes the texts that are traced.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

// Kinds of caught types, as the core library numbers them.
enum ExceptionKind : int {
  EXCEPTION_KIND_UNKNOWN = 1,
  EXCEPTION_KIND_STD_EXCEPTION = 15,
  EXCEPTION_KIND_BAD_EXCEPTION = 16,
  EXCEPTION_KIND_BAD_CAST = 17,
  EXCEPTION_KIND_BAD_TYPEID = 18,
  EXCEPTION_KIND_BAD_ALLOC = 19,
  EXCEPTION_KIND_COM_ERROR = 20,
  EXCEPTION_KIND_ATL_EXCEPTION = 21,
  EXCEPTION_KIND_CHAR = 22,
  EXCEPTION_KIND_UNSIGNED_CHAR = 23,
  EXCEPTION_KIND_SHORT = 24,
  EXCEPTION_KIND_UNSIGNED_SHORT = 25,
  EXCEPTION_KIND_INT = 26,
  EXCEPTION_KIND_UNSIGNED_INT = 27,
  EXCEPTION_KIND_LONG = 28,
  EXCEPTION_KIND_UNSIGNED_LONG = 29,
  EXCEPTION_KIND_NARROW_TEXT = 30,
  EXCEPTION_KIND_WIDE_TEXT = 31,
};

class CExceptionGuard {
 public:
  void SetKind(int kind) { kind_ = kind, caught_ = true; }
  void SetTypeName(std::u16string_view name) { typeName_ = name, caught_ = true; }
  void SetMessage(std::u16string_view message) { message_ = message; }
  void SetMessage(std::string_view message);
  void SetSourceFile(std::string_view file) { sourceFile_ = file; }
  void SetLine(int line) { line_ = line; }

  bool HasCaught() const { return caught_; }
  int Kind() const { return kind_; }
  const std::u16string& TypeName() const { return typeName_; }
  const std::u16string& Message() const { return message_; }
  const std::string& SourceFile() const { return sourceFile_; }
  int Line() const { return line_; }

  // "<type>: <message> (<file>:<line>)"
  std::u16string Summary() const;
  // "<type> caught in <file>:<line>" and the message alone.
  std::u16string FirstDescription() const;
  std::u16string SecondDescription() const;

 private:
  bool caught_ = false;
  int kind_ = 0;
  std::u16string typeName_;
  std::u16string message_;
  std::string sourceFile_;
  int line_ = 0;
};
