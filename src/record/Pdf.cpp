// The certificate drawn page by page with Qt's own PDF writer: laid out once to count the
// pages, then drawn, so that every page carries the number and "page x of y"; a table
// that runs onto a new page repeats its header there.
#include "record/Pdf.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "calibration/Counts.h"
#include "platform/Files.h"
#include "record/Certificate.h"

namespace record {
namespace {

// Both the writer's resolution and Pt's conversion use this value, so every layout size below is
// in device pixels; at 300 dpi a point is 300/72 ≈ 4.17 pixels, and an 8-point body line is about
// 33.3.
constexpr int kResolution = 300;  // dots per inch
constexpr double kPointsPerInch = 72;
constexpr double kBodyPoints = 8, kHeadingPoints = 11, kTitlePoints = 15, kSmallPoints = 6.5;
// Given to setPageMargins in millimetres; the paint rectangle the Layout measures is the page
// inside these margins.
constexpr double kMarginMm = 14, kTopMarginMm = 12, kBottomMarginMm = 12;
constexpr double kChartHeightPoints = 130;
constexpr double kBarCapPoints = 1.5;  // half the width of a U bar's ends
constexpr double kCellPaddingPoints = 2;
constexpr double kWatermarkPoints = 40, kWatermarkDegrees = 30;

// fromStdString reads the bytes as UTF-8, so record text passes through unchanged in meaning.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The pen for a cell's text by its verdict tone; None, and any tone the switch does not return
// for, falls through to black.
QColor ToneColour(VerdictTone tone) {
    switch (tone) {
        case VerdictTone::Pass:
            return QColor(0, 0x66, 0);
        case VerdictTone::Fail:
            return QColor(0xbb, 0, 0);
        case VerdictTone::Conditional:
            return QColor(0xaa, 0x66, 0);
        case VerdictTone::None:
            break;
    }
    return Qt::black;
}

// Lays the document out on pages of `area`; draws only when `draw` is set (the second
// pass, with the page count known).
class Layout {
  public:
    // The header band is 2.6 body lines tall and the footer band takes another 2.6 at the bottom.
    // With 8-point type both are about 86.7 pixels, and the footer is drawn one body line below
    // bottom_.
    Layout(QPainter& painter, QPdfWriter& writer, const Document& d, const Run& run)
        : p_(painter), writer_(writer), d_(d), run_(run) {
        const QRectF paint = writer.pageLayout().paintRectPixels(kResolution);
        width_ = paint.width();
        header_ = Pt(kBodyPoints) * 2.6;
        bottom_ = paint.height() - Pt(kBodyPoints) * 2.6;
    }

    // One walk of the whole document, returning the page it ended on. The counting pass (draw
    // false, pages 0) gives the count the drawing pass prints. Page breaks depend only on heights
    // measured the same way in both passes, so both passes break at the same places.
    int Pass(bool draw, int pages) {
        draw_ = draw;
        pages_ = pages;
        page_ = 1;
        StartPage();
        Title();
        for (size_t i = 0; i < d_.blocks.size(); ++i) {
            const DocBlock& b = d_.blocks[i];
            switch (b.kind) {
                case DocBlock::Kind::Heading: {
                    // Kept with what follows: a chart whole, else a few lines of it.
                    const bool chart =
                        i + 1 < d_.blocks.size() && d_.blocks[i + 1].kind == DocBlock::Kind::Chart;
                    // If the next block is a chart, the chart's full height is reserved with the
                    // heading so the two move to a new page together. Otherwise four heading-size
                    // lines (about 183 pixels) are reserved.
                    Heading(b.text, chart ? Pt(kChartHeightPoints) : Pt(kHeadingPoints) * 4);
                    break;
                }
                case DocBlock::Kind::Paragraph:
                    Paragraph(b.text);
                    break;
                case DocBlock::Kind::Table:
                    Table(b.table);
                    break;
                case DocBlock::Kind::Chart:
                    Chart(b.channel);
                    break;
            }
        }
        return page_;
    }

  private:
    // Points to device pixels: Pt(72) is 300 and Pt(8) about 33.3.
    double Pt(double points) const { return points * kResolution / kPointsPerInch; }
    // Monospace tables get the mono face; everything else gets the proportional one.
    QFont Font(double points, bool bold = false, bool mono = false) const {
        QFont f(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(points);
        f.setBold(bold);
        // No ligatures: "fi" stays two letters for whoever searches the PDF's text.
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }
    // `text` in lines of the box's width, broken at spaces and, where a word is longer than
    // a line, inside the word: nothing runs past its column or the page. Its height; drawn
    // only when `draw`, in the painter's pen.
    double Text(const QString& text, const QFont& font, const QRectF& box, bool draw) {
        // QTextLayout starts a new line at QChar::LineSeparator, so each newline in the record's
        // text becomes a line break within the one paragraph.
        QString laid = text;
        laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Measured against the writer, so line heights and widths are those of the PDF device, not
        // a screen.
        QTextLayout layout(laid, font, &writer_);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        double h = 0;
        layout.beginLayout();
        // Each line gets the box's width and sits at the running height, relative to the box's
        // top-left. The box's own height is ignored, so three lines of 40 pixels return 120
        // whatever the box says.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            line.setPosition(QPointF(0, h));
            h += line.height();
        }
        layout.endLayout();
        if (draw) layout.draw(&p_, box.topLeft());
        return h;
    }
    // Only the width matters to the measurement; the box is zero-high at the origin and nothing is
    // drawn.
    double TextHeight(const QString& text, const QFont& font, double width) {
        return Text(text, font, QRectF(0, 0, width, 0), false);
    }

    // y_ is reset in both passes so they agree. The watermark is drawn first so the header and the
    // page's content cover it.
    void StartPage() {
        y_ = header_;
        if (!draw_) return;
        if (!d_.watermark.empty()) Watermark();
        // The header and footer: the number and "page x of y" on every page.
        p_.setPen(Qt::black);
        p_.setFont(Font(kBodyPoints));
        const QRectF top(0, 0, width_, Pt(kBodyPoints) * 1.6);
        p_.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, Q(d_.title));
        // pages_ is 0 during the counting pass, but nothing is drawn then, so "of 0" never reaches
        // the file.
        p_.drawText(top, Qt::AlignRight | Qt::AlignVCenter,
                    Q(d_.number) + QStringLiteral("    page %1 of %2").arg(page_).arg(pages_));
        p_.drawLine(QPointF(0, top.bottom()), QPointF(width_, top.bottom()));
        const QRectF foot(0, bottom_ + Pt(kBodyPoints), width_, Pt(kBodyPoints) * 1.6);
        p_.drawLine(QPointF(0, foot.top()), QPointF(width_, foot.top()));
        const QString page =
            Q(d_.number) + QStringLiteral(", page %1 of %2").arg(page_).arg(pages_);
        // The laboratory's name in full stands on the first page; here, what fits beside
        // the number.
        const QFontMetricsF metrics(p_.font(), &writer_);
        // The room left for the laboratory's name after the right-hand page text and a one-line
        // gap. It is clamped at zero so elidedText never gets a negative width.
        const double room = width_ - metrics.horizontalAdvance(page) - Pt(kBodyPoints);
        p_.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(Q(d_.laboratory), Qt::ElideRight, std::max(0.0, room)));
        p_.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, page);
    }
    // The counting pass only bumps the counter, so both passes number pages alike. In the drawing
    // pass, a false return from the writer stops the whole PDF.
    void NewPage() {
        if (draw_ && !writer_.newPage()) throw std::runtime_error("the PDF has no new page");
        ++page_;
        StartPage();
    }
    // Room for `height` on this page, else a new one.
    void Need(double height) {
        // The y_ > header_ test places a block taller than a page at the top of a fresh page,
        // where it runs past bottom_, rather than opening page after empty page.
        if (y_ + height > bottom_ && y_ > header_) NewPage();
    }

    void Title() {
        p_.setPen(Qt::black);
        // Drawn once, on the first page only, since Pass calls it after the first StartPage. It is
        // followed by a 4-point gap.
        y_ += Text(Q(d_.title), Font(kTitlePoints, true), QRectF(0, y_, width_, 0), draw_) + Pt(4);
    }
    // The 9 points in Need are the 6-point space above plus the 3-point space below the heading.
    void Heading(const std::string& text, double keep) {
        const QFont font = Font(kHeadingPoints, true);
        const double h = TextHeight(Q(text), font, width_);
        Need(h + Pt(9) + keep);  // never the last thing on a page
        y_ += Pt(6);
        p_.setPen(Qt::black);
        Text(Q(text), font, QRectF(0, y_, width_, h), draw_);
        y_ += h + Pt(3);
    }
    // A paragraph is never split: if its whole height does not fit, it goes to the next page.
    void Paragraph(const std::string& text) {
        const QFont font = Font(kBodyPoints);
        const double h = TextHeight(Q(text), font, width_);
        Need(h);
        p_.setPen(Qt::black);
        Text(Q(text), font, QRectF(0, y_, width_, h), draw_);
        y_ += h + Pt(4);
    }

    // Widths are fractions of the text width, used as given. A list whose length differs from the
    // column count is replaced by equal shares, for example 0.25 each for four columns.
    std::vector<double> Widths(const DocTable& t, size_t columns) const {
        std::vector<double> w = t.widths;
        if (w.size() != columns) w.assign(columns, 1.0 / static_cast<double>(columns));
        for (double& x : w) x *= width_;
        return w;
    }
    // A verdict is bold wherever it stands.
    QFont CellFont(const std::string& cell, QFont font) const {
        if (ToneOf(cell) != VerdictTone::None) font.setBold(true);
        return font;
    }
    // The tallest cell after wrapping at its width less padding on both sides, plus padding above
    // and below. Cells beyond the width list are ignored, both here and in Row.
    double RowHeight(const std::vector<std::string>& row, const std::vector<double>& w,
                     const QFont& font) {
        double h = 0;
        for (size_t i = 0; i < row.size() && i < w.size(); ++i)
            h = std::max(h, TextHeight(Q(row[i]), CellFont(row[i], font),
                                       w[i] - 2 * Pt(kCellPaddingPoints)));
        return h + 2 * Pt(kCellPaddingPoints);
    }
    // Draws nothing in the counting pass; the caller advances y_ in both. Header rows, and the
    // first column of a table without a header, are shaded as keys.
    void Row(const std::vector<std::string>& row, const std::vector<double>& w, double h,
             const QFont& font, bool shaded, bool keyColumn) {
        if (!draw_) return;
        double x = 0;
        for (size_t i = 0; i < row.size() && i < w.size(); ++i) {
            const QRectF cell(x, y_, w[i], h);
            if (shaded || (keyColumn && i == 0)) p_.fillRect(cell, QColor(0xee, 0xee, 0xee));
            p_.setPen(QColor(0x99, 0x99, 0x99));
            p_.drawRect(cell);
            p_.setPen(ToneColour(ToneOf(row[i])));
            Text(Q(row[i]), CellFont(row[i], font),
                 cell.adjusted(Pt(kCellPaddingPoints), Pt(kCellPaddingPoints),
                               -Pt(kCellPaddingPoints), -Pt(kCellPaddingPoints)),
                 true);
            x += w[i];
        }
    }
    // The column count comes from the header, else from the first row, else it is 1 for a table
    // with neither.
    void Table(const DocTable& t) {
        const size_t columns =
            t.header.empty() ? (t.rows.empty() ? 1 : t.rows[0].size()) : t.header.size();
        const std::vector<double> w = Widths(t, columns);
        const QFont font = Font(t.monospace ? kSmallPoints : kBodyPoints, false, t.monospace);
        const QFont headFont = Font(kBodyPoints, true);
        const double headHeight = t.header.empty() ? 0 : RowHeight(t.header, w, headFont);
        auto head = [&] {
            if (t.header.empty()) return;
            Row(t.header, w, headHeight, headFont, true, false);
            y_ += headHeight;
        };
        bool first = true;
        for (const auto& row : t.rows) {
            const double h = RowHeight(row, w, font);
            // At the first row, the page breaks only when the header and that row do not fit
            // together, so a header never stands alone. Later, a row that does not fit starts a
            // new page with the header repeated. Rows themselves are never split.
            if (first || y_ + h > bottom_) {
                if (!first || y_ + headHeight + h > bottom_) NewPage();
                head();  // at the table's start and again on every page it runs onto
                first = false;
            }
            Row(row, w, h, font, false, t.header.empty());
            y_ += h;
        }
        // The gap after a table.
        y_ += Pt(4);
    }

    // The run's channel with this number; the last match wins. With none, the chart takes no space
    // at all.
    void Chart(uint32_t channel) {
        const RunChannel* c = nullptr;
        for (const RunChannel& ch : run_.channels)
            if (ch.channel == channel) c = &ch;
        if (c == nullptr) return;
        const double h = Pt(kChartHeightPoints);
        Need(h);
        const std::vector<ChartSeries> series = ChartOf(run_, *c);
        // The axis runs symmetrically from −most to +most counts.
        const double most = ChartExtent(run_, series);
        if (draw_) {
            // 34 points on the left hold the value labels, and the plot is capped at 460 points
            // wide on wider paper.
            const double left = Pt(34), w = std::min(width_, Pt(460)) - left;
            const QRectF frame(left, y_ + Pt(12), w, h - Pt(28));
            // Codes map linearly across the frame. yOf puts +most at the top and −most at the
            // bottom, and clamps values outside so they sit on the frame's edge. With most 2, 0
            // counts lands mid-frame and 1 count a quarter of the way down.
            auto x = [&](double code) { return frame.left() + code / calibration::kLastCode * w; };
            auto yOf = [&](double counts) {
                return frame.top() +
                       (most - std::clamp(counts, -most, most)) / (2 * most) * frame.height();
            };
            p_.setFont(Font(kSmallPoints));
            p_.setPen(QColor(0x88, 0x88, 0x88));
            p_.drawRect(frame);
            p_.drawLine(QPointF(frame.left(), yOf(0)), QPointF(frame.right(), yOf(0)));
            QPen limit(QColor(0xcc, 0, 0));
            limit.setStyle(Qt::DashLine);
            p_.setPen(limit);
            // The dashed red lines at plus and minus the run's limit.
            for (double l : {run_.limitCounts, -run_.limitCounts})
                p_.drawLine(QPointF(frame.left(), yOf(l)), QPointF(frame.right(), yOf(l)));
            p_.setPen(Qt::black);
            // Labels at the extent and at the limit, each signed with two decimals, such as
            // "+1.50".
            for (double v : {most, run_.limitCounts, -run_.limitCounts, -most})
                p_.drawText(QRectF(0, yOf(v) - Pt(5), left - Pt(3), Pt(10)),
                            Qt::AlignRight | Qt::AlignVCenter, QString::asprintf("%+.2f", v));
            // Each code label is centred in a 40-point box under its tick.
            for (double code : {0.0, 16384.0, 32768.0, 49152.0, calibration::kLastCode})
                p_.drawText(QRectF(x(code) - Pt(20), frame.bottom() + Pt(1), Pt(40), Pt(9)),
                            Qt::AlignCenter, QString::number(code, 'f', 0));
            p_.drawText(QRectF(frame.left(), y_, w, Pt(10)), Qt::AlignLeft,
                        HasBars(series)
                            ? QStringLiteral("error (counts) against code; bars: ±U; dashed: limit")
                            : QStringLiteral("error (counts) against code; dashed: limit"));
            // The legend fills from the frame's right edge leftward: each name is right-aligned,
            // then the cursor moves left by its width plus 10 points.
            double legend = frame.right();
            for (const ChartSeries& s : series) {
                // An empty series gets neither a line nor a legend entry.
                if (s.points.empty()) continue;
                // QColor parses the series' colour string.
                QPen pen{QColor(QString::fromLatin1(s.colour))};
                pen.setWidthF(Pt(0.8));
                p_.setPen(pen);
                QPainterPath path;
                for (size_t i = 0; i < s.points.size(); ++i) {
                    // Codes are clamped to the chart's range here; counts are clamped in yOf.
                    const QPointF at(x(std::clamp(s.points[i].first, 0.0, calibration::kLastCode)),
                                     yOf(s.points[i].second));
                    if (i == 0)
                        path.moveTo(at);
                    else
                        path.lineTo(at);
                    // A U bar only where the series has an uncertainty at this index and it is
                    // positive. Its ends go through yOf, so a bar beyond the extent stops at the
                    // frame.
                    if (const double u = i < s.uncertainty.size() ? s.uncertainty[i] : 0; u > 0) {
                        const double top = yOf(s.points[i].second + u);
                        const double bottom = yOf(s.points[i].second - u);
                        const double cap = Pt(kBarCapPoints);
                        p_.drawLine(QPointF(at.x(), top), QPointF(at.x(), bottom));
                        p_.drawLine(QPointF(at.x() - cap, top), QPointF(at.x() + cap, top));
                        p_.drawLine(QPointF(at.x() - cap, bottom), QPointF(at.x() + cap, bottom));
                    }
                    // Each point's dot is filled in the series colour. The brush is cleared before
                    // the path is drawn so the polyline is not filled as a shape.
                    p_.setBrush(pen.color());
                    p_.drawEllipse(at, Pt(1.5), Pt(1.5));
                }
                p_.setBrush(Qt::NoBrush);
                p_.drawPath(path);
                const QString name = QString::fromUtf8(s.name);
                const double tw = QFontMetricsF(p_.font(), &writer_).horizontalAdvance(name);
                p_.drawText(QRectF(legend - tw, y_, tw, Pt(10)), Qt::AlignRight, name);
                legend -= tw + Pt(10);
            }
            p_.setPen(Qt::black);
        }
        y_ += h;
    }

    // Across the page, under what follows: no one takes a draft for a certificate.
    void Watermark() {
        // The translation sets the rotation centre halfway across the text width and halfway down
        // the painter's viewport. The negative angle makes the text rise to the right. save and
        // restore keep the rotation, pen and font away from the header drawn after it.
        const QRect page = p_.viewport();
        p_.save();
        p_.setPen(QColor(180, 0, 0, 48));
        p_.setFont(Font(kWatermarkPoints, true));
        p_.translate(width_ / 2, page.height() / 2.0);
        p_.rotate(-kWatermarkDegrees);
        p_.drawText(QRectF(-width_, -Pt(kWatermarkPoints), 2 * width_, 2 * Pt(kWatermarkPoints)),
                    Qt::AlignCenter, Q(d_.watermark));
        p_.restore();
    }

    QPainter& p_;
    QPdfWriter& writer_;
    const Document& d_;
    const Run& run_;
    double width_ = 0, header_ = 0, bottom_ = 0, y_ = 0;
    bool draw_ = false;
    int page_ = 1, pages_ = 1;
};

// The writer dates the file now; a certificate drawn again from its record is dated when
// it was issued, so that it is the same file. The digits only: the offset the writer put
// after them stays right as long as the issue time had the same offset from UTC.
void DateFromRecord(std::string& pdf, const std::string& issued) {
    // Only the first CreationDate entry is changed, and exactly 14 digits are overwritten in
    // place. The file's length and byte positions stay as the writer made them.
    constexpr std::string_view kCreated = "/CreationDate (D:";
    constexpr size_t kDigits = 14;  // YYYYMMDDHHmmSS
    // Converted to local time because the digits the writer put there are local, followed by the
    // local offset.
    const QDateTime time = QDateTime::fromString(Q(issued), Qt::ISODate).toLocalTime();
    const size_t at = pdf.find(kCreated);
    // If the issue time cannot be parsed, the entry is missing or cut short, or the offsets
    // differ, the writer's own date is left unchanged.
    if (!time.isValid() || at == std::string::npos || pdf.size() < at + kCreated.size() + kDigits ||
        time.offsetFromUtc() != QDateTime::currentDateTime().offsetFromUtc())
        return;
    pdf.replace(at + kCreated.size(), kDigits,
                time.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString());
}

}  // namespace

std::string DrawPdf(const Run& run, const std::string& recordSha256, const std::string& paper) {
    // qobject_cast gives null both for a plain QCoreApplication and when no application exists,
    // and either case stops here.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::runtime_error(
            "the PDF needs Qt's GUI application (praxen-cal makes one for "
            "--pdf)");
    const Document d = BuildCertificate(run, recordSha256);
    // Drawn in memory and written as every output is: whole or not at all, never replacing
    // anything but a regular file.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setTitle(Q(d.title + " " + d.number));
        writer.setCreator(QStringLiteral("praxen-cal " PRAXEN_VERSION));
        // Any paper other than exactly "Letter" gives A4.
        writer.setPageSize(QPageSize(paper == "Letter" ? QPageSize::Letter : QPageSize::A4));
        writer.setPageMargins(QMarginsF(kMarginMm, kTopMarginMm, kMarginMm, kBottomMarginMm),
                              QPageLayout::Millimeter);
        QPainter painter;
        if (!painter.begin(&writer)) throw std::runtime_error("the PDF cannot be drawn");
        Layout layout(painter, writer, d, run);
        // The first pass only counts pages; the second draws them with "of y" known.
        const int pages = layout.Pass(false, 0);
        layout.Pass(true, pages);
        if (!painter.end()) throw std::runtime_error("the PDF was not drawn whole");
    }
    std::string bytes = buffer.data().toStdString();
    // The date is set in the finished bytes, since the writer dates the file as it is made.
    DateFromRecord(bytes, run.certificate.issued);
    return bytes;
}

void WritePdf(const Run& run, const std::string& recordSha256, const std::string& path,
              const std::string& paper) {
    std::string bytes;
    try {
        // Only errors raised while drawing get the path put in front of them; errors from writing
        // the file propagate as WriteOutputFile throws them.
        bytes = DrawPdf(run, recordSha256, paper);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    platform::WriteOutputFile(bytes, path, 0644);
}

}  // namespace record
