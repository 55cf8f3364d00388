// Reading and writing script files in the encoding they came in: UTF-8 with
// or without a byte-order mark, UTF-16 and UTF-32 with one, and Latin-1 for
// text that is not valid UTF-8. A script saved again keeps the encoding and
// the byte-order mark it was opened with; new scripts are UTF-8 without one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

struct ScriptFileFormat {
  QStringConverter::Encoding Encoding = QStringConverter::Utf8;
  bool ByteOrderMark = false;

  friend bool operator==(const ScriptFileFormat &, const ScriptFileFormat &) = default;
};

struct DecodedScript {
  QString Text;  // line ends as they are in the file
  ScriptFileFormat Format;
};

DecodedScript DecodeScript(const QByteArray &bytes);

// The bytes of `text` in `format`. When the encoding cannot hold one of its
// characters (Latin-1 and a character above U+00FF), `lossless` is set to
// false and what is returned must not be written.
QByteArray EncodeScript(const QString &text, const ScriptFileFormat &format, bool *lossless);

// A name for the format, as the status bar shows it ("UTF-8 with BOM").
QString FormatName(const ScriptFileFormat &format);
