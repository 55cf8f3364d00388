#include "scriptfile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>

DecodedScript DecodeScript(const QByteArray &bytes) {
  DecodedScript result;
  // A byte-order mark names the encoding; without one the text is UTF-8 when
  // it decodes as such, and Latin-1 (every byte a character) otherwise.
  if (std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
      bom && bytes.size() >= 2) {
    QStringDecoder probe(*bom, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // encodingForData also guesses BOM-less UTF-16 and UTF-32 from zero
    // bytes; only a real mark counts here.
    const QString withMark = probe.decode(bytes);
    if (!probe.hasError() && withMark.startsWith(QChar(QChar::ByteOrderMark))) {
      result.Text = withMark.mid(1);
      result.Format = {*bom, true};
      return result;
    }
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  result.Text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    result.Format = {QStringConverter::Utf8, false};
    return result;
  }
  result.Text = QString::fromLatin1(bytes);
  result.Format = {QStringConverter::Latin1, false};
  return result;
}

QByteArray EncodeScript(const QString &text, const ScriptFileFormat &format, bool *lossless) {
  if (lossless) *lossless = true;
  if (format.Encoding == QStringConverter::Latin1) {
    for (QChar c : text)
      if (c.unicode() > 0xFF) {
        if (lossless) *lossless = false;
        return {};
      }
  }
  QStringEncoder encoder(format.Encoding,
                         format.ByteOrderMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
  QByteArray bytes = encoder.encode(text);
  if (encoder.hasError() && lossless) *lossless = false;
  return bytes;
}

QString FormatName(const ScriptFileFormat &format) {
  QString name = QString::fromLatin1(QStringConverter::nameForEncoding(format.Encoding));
  if (format.ByteOrderMark) name += QStringLiteral(" with BOM");
  return name;
}
