// The project JSON reader over arbitrary text: validation, every root key and
// every frame entry. It must never crash, and a document it accepts must
// write and read back to the same document and the same text.
#include <cstdint>
#include <cstdlib>

#include <QtCore/QByteArray>

#include "project/document/project_json.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  vell::ProjectDocument first;
  if (!vell::ParseProjectDocument(text, &first)) return 0;
  // The first write normalises what the reader took leniently; from then on
  // the document and its text are a fixed point.
  const QByteArray written = vell::WriteProjectJson(first);
  Require(!written.isEmpty());
  vell::ProjectDocument second;
  Require(vell::ParseProjectDocument(written, &second));
  Require(vell::WriteProjectJson(second) == written);
  vell::ProjectDocument third;
  Require(vell::ParseProjectDocument(vell::WriteProjectJson(second), &third));
  Require(vell::SameDocumentContent(second, third));
  return 0;
}
