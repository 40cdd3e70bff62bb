// Reads a 1 MB controller answer with the settings tree's JSON reader and a 1 MB engine report
// with its plain XML reader, and prints each time against a bare pass of the same parser over
// the same bytes (jsoncpp alone, QXmlStreamReader alone). The ratio is what the tree costs on
// top of parsing; it stays the same whatever the size when reading is linear.
#include "hintent.h"

#include <json/json.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int kTargetBytes = 1024 * 1024;
const int kChainDepth = 12;

// A providers-and-tasks answer: a long list of members, each a few levels deep.
QString controllerAnswer()
{
    // Every member also holds a chain of nested objects, as inventories of devices do.
    QString chain = QStringLiteral("\"Chain\":{\"Level\":0}");
    for (int level = 1; level < kChainDepth; ++level)
        chain = QStringLiteral("\"Chain\":{\"Level\":%1,%2}").arg(level).arg(chain);
    QString text = QStringLiteral("{\"Name\":\"bench\",\"Members\":[");
    for (int i = 0; text.size() < kTargetBytes; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QStringLiteral("{\"Id\":%1,\"Stamp\":%2,\"Ratio\":%3,\"Name\":\"member %1\",\"Enabled\":true,"
                               "\"Tags\":[\"a\",\"b\",\"c\"],\"Samples\":[230,231,232],"
                               "\"Properties\":{\"BaselineSettings\":{\"Type\":\"BIOS\",\"Order\":%1,"
                               "\"Location\":{\"Path\":\"/a/b/c\",\"Size\":%2}},"
                               "\"TaskResults\":{\"TaskState\":\"Pending\",\"MessageID\":\"\"}},%4}")
                    .arg(i)
                    .arg(1712345678901LL + i)
                    .arg(0.125 * i)
                    .arg(chain);
    }
    return text + QStringLiteral("]}");
}

// An engine report: many repeated components with attributes and nested devices, and a long
// run of messages.
QString engineReport()
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<Report><Summary>bench</Summary><Messages>");
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("<Message>message %1</Message>").arg(i);
    text += QStringLiteral("</Messages>");
    for (int i = 0; text.size() < kTargetBytes; ++i) {
        text += QStringLiteral("<Component id=\"%1\" version=\"1.%1\"><Name>component %1</Name>"
                               "<Device><Property name=\"a\">1</Property><Property name=\"b\">2</Property>"
                               "<Detail><Level>%1</Level><Note>text</Note></Detail></Device>"
                               "<Message>m%1</Message><Message>n%1</Message></Component>")
                    .arg(i);
    }
    return text + QStringLiteral("</Report>");
}

// The best of a few runs, in milliseconds.
double bestOf(const std::function<bool()>& run)
{
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run()) {
            std::fprintf(stderr, "a read failed\n");
            return -1;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void report(const char* what, int bytes, double tree, double bare)
{
    std::printf("%-10s %7d bytes: settings tree %8.1f ms, bare parser %8.1f ms, ratio %6.1f\n", what, bytes, tree,
                bare, bare > 0 ? tree / bare : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QString json = controllerAnswer();
    const QByteArray jsonBytes = json.toUtf8();
    const double jsonBare = bestOf([&] {
        Json::Value root;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        return reader.parse(jsonBytes.constData(), jsonBytes.constData() + jsonBytes.size(), root, false);
    });
    const double jsonTree = bestOf([&] { return !CHIntent::toHIntentFromJson(json).isNull(); });
    report("JSON", jsonBytes.size(), jsonTree, jsonBare);

    const QString xml = engineReport();
    const double xmlBare = bestOf([&] {
        QXmlStreamReader reader(xml);
        while (!reader.atEnd())
            reader.readNext();
        return !reader.hasError();
    });
    const double xmlTree = bestOf([&] { return !CHIntent::toHIntentFromNormalXML(xml).isNull(); });
    report("plain XML", xml.toUtf8().size(), xmlTree, xmlBare);
    return 0;
}
