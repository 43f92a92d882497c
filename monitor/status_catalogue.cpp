/*
 * Turns a status line into a code, a code into a kind with its texts, and a kind into the way the
 * window and the tray balloon present it. Codes for missing paper are computed from a family and
 * an offset, because their texts depend on the tray and the current paper size; the other codes
 * come from a fixed table. The kind in the resulting entry is what selects the look. The functions
 * keep no state, and a code or kind they do not know gives an empty optional.
 */
#include "status_catalogue.h"

#include "printer_commands.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <iterator>

namespace krv::monitor {
namespace {

struct CatalogueRow {
    int code;
    int kind;
    const char *title;
    // UTF-8 text in which "\n" starts a new line of the message.
    const char *message;
};

// In code order. The paper-out families (112xx-114xx, 41xxx) are built below.
constexpr CatalogueRow kCatalogue[] = {
    {10001, kNormal, "打印机准备就绪", "打印机准备就绪，等待打印任务"},
    {10007, kNormal, "取消打印作业", "打印作业被取消"},
    {10023, kNormal, "正在打印", "打印机正在打印"},
    {10205, kWarning, "请更换硒鼓", "硒鼓单元寿命将用尽，请更换硒鼓单元"},
    {10209, kWarning, "墨粉不足", "墨盒墨粉即将用完，请更换墨盒"},
    {10305, kWarning, "请更换硒鼓", "硒鼓单元寿命已经用尽，请立刻更换硒鼓单元"},
    {10316, kWarning, "定影部件达到规定的寿命", "定影单元打印页数达到规定的寿命\n请更换定影单元"},
    {12201, kError, "纸盒1未合上", "纸盒1处于打开状态，请将纸盒1关闭"},
    {12301, kError, "纸盒2未合上", "纸盒2处于打开状态，请将纸盒2关闭"},
    {12401, kError, "纸盒3未合上", "纸盒3处于打开状态，请将纸盒3关闭"},
    {30016, kError, "打印机内存已满", "打印机在展开打印数据时，内存不足"},
    {40000, kNormal, "打印机休眠", "长时间没有收到数据\n打印机进入省电休眠状态"},
    {40021, kError, "前盖未闭合", "请完全关闭前盖板\n打开前盖板后，重新关闭前盖板"},
    {40121, kError, "无法双面打印", "请完全关闭产品背面的盖板\n再次安装两侧的托盘"},
    {40309, kError, "墨粉用尽", "接收数据时墨粉用尽"},
    {40405, kError, "未安装硒鼓单元", "请打开盖板并安装硒鼓单元"},
    {40409, kError, "未安装墨粉单元", "请打开盖板并安装墨粉单元"},
    {44102, kError, "出纸口附近卡纸", "打印机出纸口附近发生卡纸"},
    {44113, kError, "多功能纸盒卡纸", "多功能纸盒送纸时出现卡纸"},
    {44114, kError, "纸盒1发生卡纸", "纸盒1附近发生送纸卡纸\n请取出纸盒1附近卡住的纸张"},
    {44115, kError, "打印机内部卡纸", "请取出产品内部卡住的纸\n请确认滚筒部件里是否安装纸盒"},
    {44116, kError, "双面纸盒卡纸", "双面打印纸盒发生卡纸\n请取出双面翻转纸盒中卡住的纸张"},
    {44444, kError, "打印机通信失败", "无法和打印机通信，请检查USB线连接"},
    {50076, kError, "定影器异常", "打印机定影器状态异常\n建议重新启动打印机"},
    {60000, kError, "安全打印内存满", "存储安全打印内存满\n将打印机存储的安全打印内容处理之后重试"},
    {60003, kError, "打印机正在散热", "打印机内部温度过高\n建议等待打印机错误消除后重试"},
    {60005, kError, "需要清洗硒鼓", "硒鼓状态异常\n建议清洗打印机硒鼓"},
    {60021, kError, "定影器盖未关闭", "定影器盖打开状态\n建议重新开合定影器盖"},
    {60023, kError, "双面打印错误", "强制排出双面打印\n提供的纸张太短或太长\n无法向打印机进行双面送纸"},
    {60030, kError, "打印机错误", "打印机处于不可打印状态\n"},
    {60129, kError, "纸张类型错误", "向打印机送纸的纸盒中纸张类型错误\n请修改对应的纸张类型"},
    {60142, kError, "纸张尺寸错误", "向打印机送纸的纸盒中纸张尺寸错误\n请修改对应的纸张尺寸"},
    {60144, kError, "新墨粉盒错误", "检测出新安装的墨粉盒不合格\n建议更换合格的墨粉盒"},
    {60179, kError, "选择纸盒发生故障", "打印机检测出可能超过支持的数量\n请更改纸盒数量或修改取纸纸盒"},
    {60182, kError, "打印机电源异常", "打印机输入电源的电压波形异常\n通过打印机电源OFF/ON后该清除该错误"},
    {60185, kError, "定影器异常",
     "打印机检测出定影器异常\n定影器异常导致待机15分钟\n电源OFF/ON后该提示会持续十五分钟，之后再启动"},
    {62002, kWarning, "激光单元寿命达到更换状态", "打印机激光单元寿命达到更换状态\n请更换打印激光单元"},
    {62109, kWarning, "纸盒1需要更换", "打印机纸盒1部件的打印页数到达规定寿命，\n请更换纸盒1单元"},
    {62110, kWarning, "纸盒2需要更换", "打印机纸盒2部件的打印页数到达规定寿命，\n请更换纸盒2单元"},
    {62111, kWarning, "纸盒3需要更换", "打印机纸盒3部件的打印页数到达规定寿命，\n请更换纸盒3单元"},
    {62116, kWarning, "多功能进纸板需要更换", "打印机多功能进纸板打印页数到达规定寿命，\n请更换多功能进纸板单元"},
    {62123, kWarning, "纸盒2纸张少", "打印机纸盒2剩余纸张较少\n打印机纸盒2剩余纸张较少，请向纸盒2中添加纸张"},
    {62124, kWarning, "纸盒3纸张少", "打印机纸盒3剩余纸张较少\n打印机纸盒3剩余纸张较少，请向纸盒3中添加纸张"},
    {65003, kError, "纸盒1取纸失败", "请在纸盒1中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
    {65004, kError, "纸盒2发生卡纸", "纸盒2附近发生送纸卡纸\n请取出纸盒2附近卡住的纸张"},
    {65005, kError, "纸盒2取纸失败", "请在纸盒2中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
    {65008, kError, "纸盒3发生卡纸", "纸盒3附近发生送纸卡纸\n请取出纸盒3附近卡住的纸张"},
    {65009, kError, "纸盒3取纸失败", "请在纸盒3中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
    {99999, kError, "安全打印密码错误", "电脑端设置安全打印密码错误，\n请在电脑端打印队列删除打印任务，并重新打印"},
};

// The USB filter's own failure codes: USB build only, and only while hidden.
bool isUsbFilterCode(int code) { return code == krv::cmd::kCodeNoAnswer || code == krv::cmd::kCodeBadPin; }

// Paper-out families: 100 codes each, named by the tray that ran out.
struct PaperOutFamily {
    int first;         // code of sub-code 00
    const char *tray;  // "纸盒1" ... ; the unnamed tray is just "纸盒"
    bool warningSubCodes;  // 112xx-114xx: some sub-codes are only warnings
};

// The ranges do not overlap, so the order of the rows has no effect. Codes in the gaps, such as
// 41100 to 41199, belong to no family and go on to the catalogue search.
constexpr PaperOutFamily kPaperOut[] = {
    {11200, "纸盒1", true},  {11300, "纸盒2", true},  {11400, "纸盒3", true},
    {41000, "多功能纸盒", false}, {41200, "纸盒1", false}, {41300, "纸盒2", false},
    {41400, "纸盒3", false}, {41900, "纸盒", false},
};

// Offsets from a family's first code, used just for families with warningSubCodes set. 11204 has
// offset 4 and is a warning, 11201 is an error, and 41204 is an error although its offset is 4 as
// well.
constexpr int kWarningSubCodes[] = {2, 4, 5, 13, 15, 17, 19, 24, 25, 27, 31, 32, 34, 35, 36, 68, 80, 85, 86};

StatusEntry paperOut(const PaperOutFamily &family, int code, const QString &paperSize) {
    const QString tray = QString::fromUtf8(family.tray);
    const int sub = code - family.first;
    const bool warning = family.warningSubCodes &&
                         std::find(std::begin(kWarningSubCodes), std::end(kWarningSubCodes), sub) !=
                             std::end(kWarningSubCodes);
    // The title names the tray alone, the message names tray and paper size twice. Code 11302 with
    // "A4" gives a warning titled "纸盒2无纸" with the message "纸盒2无A4纸", a line break and
    // "请在纸盒2中放入标准A4纸".
    return {warning ? kWarning : kError, tray + QString::fromUtf8("无纸"),
            tray + QString::fromUtf8("无") + paperSize + QString::fromUtf8("纸\n") + QString::fromUtf8("请在") +
                tray + QString::fromUtf8("中放入标准") + paperSize + QString::fromUtf8("纸"),
            false};
}

}  // namespace

std::optional<StatusEntry> lookupStatus(int code, const QString &paperSizeText, Build build) {
    for (const PaperOutFamily &family : kPaperOut) {
        if (code >= family.first && code < family.first + 100) {
            return paperOut(family, code, paperSizeText);
        }
    }
    // The catalogue holds rows for these codes too, so the network build has to leave before the
    // search, or it would present them.
    if (isUsbFilterCode(code) && build != Build::Usb) {
        return std::nullopt;
    }
    // The search is linear and does not depend on the code order of the table; if a code were
    // entered twice, the first row would win.
    const auto row = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                  [code](const CatalogueRow &r) { return r.code == code; });
    if (row == std::end(kCatalogue)) {
        return std::nullopt;
    }
    return StatusEntry{row->kind, QString::fromUtf8(row->title), QString::fromUtf8(row->message),
                       isUsbFilterCode(code)};
}

int statusCodeOfLine(const QByteArray &line) {
    const QList<QByteArray> pieces = line.split('=');
    bool ok = false;
    // value(1) gives an empty array when the line has no "=", where at(1) would be out of range;
    // the conversion then fails and the result is 0. Text that is not a number and a number too
    // large for int end the same way. Base 10 is fixed, so leading zeros do not switch to octal:
    // "=010" is 10. A written 0 cannot be told from a failure, and lookupStatus has no entry for
    // it.
    const int code = pieces.value(1).trimmed().toInt(&ok, 10);
    return ok ? code : 0;
}

// The delays grow with severity: 4 seconds for a normal state, 14 for a warning, 10 minutes for an
// error. A normal state leaves the window as it is, while warnings and errors bring it up.
std::optional<KindLook> lookOfKind(int kind, Build build) {
    switch (kind) {
    case kNormal:
        return KindLook{QStringLiteral(":/W3_b256"), QColor(Qt::black), true, WindowAction::Unchanged, 4000, true};
    case kWarning:
        return KindLook{QStringLiteral(":/W3_y256"), QColor(Qt::darkYellow), true, WindowAction::Show, 14000, true};
    case kError:
        return KindLook{QStringLiteral(":/W3_r256"), QColor(Qt::red), true, WindowAction::Show, 600000, true};
    case kNormalHidden:
        if (build == Build::Usb) {
            // Same picture, colour and delay as the normal kind, but silent: no balloon, the
            // window is hidden, and the hidden flag is left alone so that the window still counts
            // as hidden.
            return KindLook{QStringLiteral(":/W3_b256"), QColor(Qt::black), false, WindowAction::Hide, 4000, false};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Independent of closeDelayMs: a warning balloon is asked for one minute although its window delay
// is 14 seconds, an error balloon for two minutes against ten.
int balloonDurationMs(int balloonType) {
    switch (balloonType) {
    case kWarning:
        return 60000;
    case kError:
        return 120000;
    default:
        // Normal states flash by: the balloon is asked for 1 ms.
        return 1;
    }
}

}  // namespace krv::monitor
