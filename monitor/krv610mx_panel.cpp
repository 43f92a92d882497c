// The job settings panel: the latest job's settings from the filter's
// printerInfo file.
#include "krv610mx.h"

#include "recorded_settings.h"
#include "krv_paths.h"
#include "record_file.h"

#include "ui_krv610mx.h"

#include <QDebug>
#include <QTextStream>

using namespace krv::monitor;

namespace {
#ifdef KRV_NET_BUILD
const char *const kPrinterInfo = krv::paths::kNetPrinterInfo;
#else
const char *const kPrinterInfo = krv::paths::kUsbPrinterInfo;
#endif
}  // namespace

void KRV610MX::readPrintJobInfo() {
    // The filter rewrites the file without locking: a half-written file gives
    // the values it has, the others keep their defaults.
    RecordedSettings settings;
    if (const std::optional<QByteArray> content = readRecordFile(QString::fromLocal8Bit(kPrinterInfo))) {
        QStringList lines;
        QTextStream in(*content);
        while (!in.atEnd()) {
            lines << in.readLine();
        }
        settings = parseRecordedSettings(lines);
    } else {
        qDebug() << "open file failed";
    }

    const RecordedSettingsTexts texts = describeRecordedSettings(settings);
    paperSizeText = texts.pagesize;
    ui->printer_resolution->setText(texts.resolution);
    ui->printer_mediatype->setText(texts.mediatype);
    ui->printer_pagesize->setText(texts.pagesize);
    ui->printer_inputslot->setText(texts.inputslot);
    ui->printer_duplex->setText(texts.duplex);
}
