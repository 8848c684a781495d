// portlark-helpdoc: turns the user's guide (Markdown) into the PDF that
// "Help..." opens. Runs at build time with QT_QPA_PLATFORM=offscreen; Qt's
// own text layout and PDF writer do the work, so the guide needs nothing
// beyond the Qt the program is built with.
//
//   portlark-helpdoc <guide.md> <portlark.pdf>
//
// Exit code 0 when the PDF was written, 1 otherwise (with a message on
// stderr); a half-written PDF is removed.
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <cstdio>

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "portlark-helpdoc: %s\n", qPrintable(message));
  return 1;
}

// Markdown tables come out without rules and cramped; a thin grid and some
// padding make the settings table readable on paper.
void StyleTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat format = table->format();
      format.setBorder(1);
      format.setBorderBrush(QColor(0x80, 0x80, 0x80));
      format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      format.setBorderCollapse(true);
      format.setCellPadding(3);
      format.setCellSpacing(0);
      format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      table->setFormat(format);
    }
    StyleTables(child);
  }
}

// Screenshots (relative to the guide, as on the project's web page) keep
// their size up to the width of the text, and are scaled down to it beyond.
void FitImages(QTextDocument& doc, qreal width) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextImageFormat image = fragment.charFormat().toImageFormat();
      if (!image.isValid()) continue;
      const QVariant loaded = doc.resource(QTextDocument::ImageResource, QUrl(image.name()));
      const QImage picture = loaded.value<QImage>();
      if (picture.isNull() || picture.width() <= width) continue;
      image.setWidth(width);
      image.setHeight(picture.height() * width / picture.width());
      QTextCursor cursor(&doc);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(image);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) return Fail(QStringLiteral("usage: portlark-helpdoc <guide.md> <output.pdf>"));
  const QString input = QFile::decodeName(argv[1]);
  const QString output = QFile::decodeName(argv[2]);

  QFile source(input);
  if (!source.open(QIODevice::ReadOnly)) {
    return Fail(QStringLiteral("cannot read %1: %2").arg(input, source.errorString()));
  }
  const QString markdown = QString::fromUtf8(source.readAll());

  QTextDocument doc;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(10);
  doc.setDefaultFont(font);
  doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(input).absolutePath() + QLatin1Char('/')));
  doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  StyleTables(doc.rootFrame());
  // The page's text is 170 mm wide; the document is laid out at 96 dots an
  // inch.
  FitImages(doc, 170 / 25.4 * 96 * 0.9);

  QFile::remove(output);
  {
    QPdfWriter pdf(output);
    pdf.setTitle(QStringLiteral("Portlark user's guide"));
    pdf.setCreator(QStringLiteral("Portlark"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
    doc.print(&pdf);
  }  // the file is complete once the writer is gone
  if (QFileInfo(output).size() <= 0) {
    QFile::remove(output);
    return Fail(QStringLiteral("cannot write %1").arg(output));
  }
  return 0;
}
