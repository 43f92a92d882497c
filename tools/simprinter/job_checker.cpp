/*
 * Checks the bytes of one print job: checkJob cuts them into lock queries, PJL header, page data
 * and trailer, and hands the page data to walkPclXl. There a Walker reads the stream tag by tag,
 * gathering values into attributes and attributes into the next operator, and keeps the state of
 * session, pages, fonts and rasters. Image rows are decoded and fed into a digest per page, so
 * that the same picture can be recognised under different compression. The walk stops at its first
 * error, while checkJob notes the first problem and goes on as far as it can, so that describe
 * still has something to print.
 */
#include "job_checker.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "pcl_xl.h"
#include "printer_commands.h"

namespace krv::sim {

namespace {

using namespace krv::xl;

// How an operator may be followed by embedded data.
enum class Data { None, Optional, Required };

// One row per operator. `data` steers what run accepts right after the operator, and `needsPage`
// is tested in changeState before the operator's own rules.
struct OpInfo {
  std::uint8_t tag;
  const char* name;
  Data data;
  bool needsPage;  // only between BeginPage and EndPage
};

// PCL XL operators of protocol classes 1.1 to 3.0.
constexpr OpInfo kOps[] = {
    {0x41, "BeginSession", Data::None, false},
    {0x42, "EndSession", Data::None, false},
    {0x43, "BeginPage", Data::None, false},
    {0x44, "EndPage", Data::None, false},
    {0x47, "Comment", Data::None, false},
    {0x48, "OpenDataSource", Data::None, false},
    {0x49, "CloseDataSource", Data::None, false},
    {0x4F, "BeginFontHeader", Data::None, false},
    {0x50, "ReadFontHeader", Data::Required, false},
    {0x51, "EndFontHeader", Data::None, false},
    {0x52, "BeginChar", Data::None, false},
    {0x53, "ReadChar", Data::Required, false},
    {0x54, "EndChar", Data::None, false},
    {0x55, "RemoveFont", Data::None, false},
    {0x56, "SetCharAttributes", Data::None, false},
    {0x57, "SetDefaultGS", Data::None, false},
    {0x58, "SetColorTreatment", Data::None, false},
    {0x5B, "BeginStream", Data::None, false},
    {0x5C, "ReadStream", Data::Required, false},
    {0x5D, "EndStream", Data::None, false},
    {0x5E, "ExecStream", Data::None, true},
    {0x5F, "RemoveStream", Data::None, false},
    {0x60, "PopGS", Data::None, true},
    {0x61, "PushGS", Data::None, true},
    {0x62, "SetClipReplace", Data::None, true},
    {0x63, "SetBrushSource", Data::None, true},
    {0x64, "SetCharAngle", Data::None, true},
    {0x65, "SetCharScale", Data::None, true},
    {0x66, "SetCharShear", Data::None, true},
    {0x67, "SetClipIntersect", Data::None, true},
    {0x68, "SetClipRectangle", Data::None, true},
    {0x69, "SetClipToPage", Data::None, true},
    {0x6A, "SetColorSpace", Data::None, true},
    {0x6B, "SetCursor", Data::None, true},
    {0x6C, "SetCursorRel", Data::None, true},
    {0x6D, "SetHalftoneMethod", Data::None, true},
    {0x6E, "SetFillMode", Data::None, true},
    {0x6F, "SetFont", Data::None, true},
    {0x70, "SetLineDash", Data::None, true},
    {0x71, "SetLineCap", Data::None, true},
    {0x72, "SetLineJoin", Data::None, true},
    {0x73, "SetMiterLimit", Data::None, true},
    {0x74, "SetPageDefaultCTM", Data::None, true},
    {0x75, "SetPageOrigin", Data::None, true},
    {0x76, "SetPageRotation", Data::None, true},
    {0x77, "SetPageScale", Data::None, true},
    {0x78, "SetPaintTxMode", Data::None, true},
    {0x79, "SetPenSource", Data::None, true},
    {0x7A, "SetPenWidth", Data::None, true},
    {0x7B, "SetROP", Data::None, true},
    {0x7C, "SetSourceTxMode", Data::None, true},
    {0x7D, "SetCharBoldValue", Data::None, true},
    {0x7E, "SetNeutralAxis", Data::None, true},
    {0x7F, "SetClipMode", Data::None, true},
    {0x80, "SetPathToClip", Data::None, true},
    {0x81, "SetCharSubMode", Data::None, true},
    {0x82, "BeginUserDefinedLineCap", Data::None, true},
    {0x83, "EndUserDefinedLineCap", Data::None, true},
    {0x84, "CloseSubPath", Data::None, true},
    {0x85, "NewPath", Data::None, true},
    {0x86, "PaintPath", Data::None, true},
    {0x91, "ArcPath", Data::None, true},
    {0x92, "SetColorTrapping", Data::None, true},
    {0x93, "BezierPath", Data::Optional, true},
    {0x94, "SetAdaptiveHalftoning", Data::None, true},
    {0x95, "BezierRelPath", Data::Optional, true},
    {0x96, "Chord", Data::None, true},
    {0x97, "ChordPath", Data::None, true},
    {0x98, "Ellipse", Data::None, true},
    {0x99, "EllipsePath", Data::None, true},
    {0x9B, "LinePath", Data::Optional, true},
    {0x9D, "LineRelPath", Data::Optional, true},
    {0x9E, "Pie", Data::None, true},
    {0x9F, "PiePath", Data::None, true},
    {0xA0, "Rectangle", Data::None, true},
    {0xA1, "RectanglePath", Data::None, true},
    {0xA2, "RoundRectangle", Data::None, true},
    {0xA3, "RoundRectanglePath", Data::None, true},
    {0xA8, "Text", Data::None, true},
    {0xA9, "TextPath", Data::None, true},
    {0xB0, "BeginImage", Data::None, true},
    {0xB1, "ReadImage", Data::Required, true},
    {0xB2, "EndImage", Data::None, true},
    {0xB3, "BeginRastPattern", Data::None, true},
    {0xB4, "ReadRastPattern", Data::Required, true},
    {0xB5, "EndRastPattern", Data::None, true},
    {0xB6, "BeginScan", Data::None, true},
    {0xB8, "EndScan", Data::None, true},
    {0xB9, "ScanLineRel", Data::Optional, true},
    {0xBF, "PassThrough", Data::Optional, false},
};

// A null result means an unknown tag, which run reports as an error, so a new operator has to be
// entered in kOps before a stream may use it.
const OpInfo* findOp(std::uint8_t tag) {
  for (const OpInfo& op : kOps)
    if (op.tag == tag) return &op;
  return nullptr;
}

struct AttrName {
  unsigned id;
  const char* name;
};

// An id that is not listed here gets a made-up name from attrName, and operate rejects the
// operator that carries it.
constexpr AttrName kAttrs[] = {
    {2, "PaletteDepth"}, {3, "ColorSpace"}, {4, "NullBrush"}, {5, "NullPen"}, {6, "PaletteData"},
    {8, "PatternSelectID"}, {9, "GrayLevel"}, {10, "Lightness"}, {11, "RGBColor"}, {12, "PatternOrigin"},
    {13, "NewDestinationSize"}, {14, "PrimaryArray"}, {15, "PrimaryDepth"}, {16, "Saturation"},
    {17, "ColorimetricColorSpace"}, {18, "XYChromaticities"}, {19, "WhiteReferencePoint"},
    {20, "CRGBMinMax"}, {21, "GammaGain"}, {29, "AllObjectTypes"}, {33, "DeviceMatrix"},
    {34, "DitherMatrixDataType"}, {35, "DitherOrigin"}, {36, "MediaDestination"}, {37, "MediaSize"},
    {38, "MediaSource"}, {39, "MediaType"}, {40, "Orientation"}, {41, "PageAngle"}, {42, "PageOrigin"},
    {43, "PageScale"}, {44, "ROP3"}, {45, "TxMode"}, {47, "CustomMediaSize"},
    {48, "CustomMediaSizeUnits"}, {49, "PageCopies"}, {50, "DitherMatrixSize"}, {51, "DitherMatrixDepth"},
    {52, "SimplexPageMode"}, {53, "DuplexPageMode"}, {54, "DuplexPageSide"}, {65, "ArcDirection"},
    {66, "BoundingBox"}, {67, "DashOffset"}, {68, "EllipseDimension"}, {69, "EndPoint"}, {70, "FillMode"},
    {71, "LineCapStyle"}, {72, "LineJoinStyle"}, {73, "MiterLength"}, {74, "LineDashStyle"},
    {75, "PenWidth"}, {76, "Point"}, {77, "NumberOfPoints"}, {78, "SolidLine"}, {79, "StartPoint"},
    {80, "PointType"}, {81, "ControlPoint1"}, {82, "ControlPoint2"}, {83, "ClipRegion"}, {84, "ClipMode"},
    {98, "ColorDepth"}, {99, "BlockHeight"}, {100, "ColorMapping"}, {101, "CompressMode"},
    {102, "DestinationBox"}, {103, "DestinationSize"}, {104, "PatternPersistence"},
    {105, "PatternDefineID"}, {107, "SourceHeight"}, {108, "SourceWidth"}, {109, "StartLine"},
    {110, "PadBytesMultiple"}, {111, "BlockByteLength"}, {115, "NumberOfScanLines"},
    {120, "ColorTreatment"}, {129, "CommentData"}, {130, "DataOrg"}, {134, "Measure"},
    {136, "SourceType"}, {137, "UnitsPerMeasure"}, {138, "QueryKey"}, {139, "StreamName"},
    {140, "StreamDataLength"}, {143, "ErrorReport"}, {145, "IOReadTimeOut"}, {157, "PassThroughCommand"},
    {158, "PassThroughArray"}, {159, "Diagnostics"}, {161, "CharAngle"}, {162, "CharCode"},
    {163, "CharDataSize"}, {164, "CharScale"}, {165, "CharShear"}, {166, "CharSize"},
    {167, "FontHeaderLength"}, {168, "FontName"}, {169, "FontFormat"}, {170, "SymbolSet"},
    {171, "TextData"}, {172, "CharSubModeArray"}, {173, "WritingMode"}, {174, "BitmapCharScaling"},
    {175, "XSpacingData"}, {176, "YSpacingData"}, {177, "CharBoldValue"},
};

// Attributes an operator cannot do without: alternatives separated by "|",
// each alternative a list joined by "+".
struct Required {
  // `op` is the operator's tag, and the names in `attrs` are compared as text, so they must be
  // spelled as in kAttrs.
  std::uint8_t op;
  const char* attrs;
};

// "PageScale|Measure+UnitsPerMeasure" is met by PageScale alone or by the other two together. The
// first row with a matching tag decides, and an operator without a row needs nothing.
constexpr Required kRequired[] = {
    {0x41, "Measure+UnitsPerMeasure"},
    {0x48, "SourceType+DataOrg"},
    {0x43, "Orientation"},
    {0x4F, "FontName+FontFormat"},
    {0x50, "FontHeaderLength"},
    {0x52, "FontName"},
    {0x53, "CharCode+CharDataSize"},
    {0x5C, "StreamDataLength"},
    {0x62, "ClipRegion"},
    {0x63, "GrayLevel|RGBColor|NullBrush|PatternSelectID|PrimaryArray"},
    {0x64, "CharAngle"},
    {0x65, "CharScale"},
    {0x66, "CharShear"},
    {0x67, "ClipRegion"},
    {0x68, "ClipRegion+BoundingBox"},
    {0x6A, "ColorSpace|ColorimetricColorSpace"},
    {0x6B, "Point"},
    {0x6C, "Point"},
    {0x6E, "FillMode"},
    {0x6F, "FontName+CharSize+SymbolSet"},
    {0x70, "LineDashStyle|SolidLine"},
    {0x71, "LineCapStyle"},
    {0x72, "LineJoinStyle"},
    {0x73, "MiterLength"},
    {0x75, "PageOrigin"},
    {0x76, "PageAngle"},
    {0x77, "PageScale|Measure+UnitsPerMeasure"},
    {0x78, "TxMode"},
    {0x79, "GrayLevel|RGBColor|NullPen|PatternSelectID|PrimaryArray"},
    {0x7A, "PenWidth"},
    {0x7B, "ROP3"},
    {0x7C, "TxMode"},
    {0x7F, "ClipMode"},
    {0x91, "BoundingBox+StartPoint+EndPoint"},
    {0x93, "ControlPoint1+ControlPoint2+EndPoint|NumberOfPoints+PointType"},
    {0x95, "ControlPoint1+ControlPoint2+EndPoint|NumberOfPoints+PointType"},
    {0x9B, "EndPoint|NumberOfPoints+PointType"},
    {0x9D, "EndPoint|NumberOfPoints+PointType"},
    {0xA0, "BoundingBox"},
    {0xA1, "BoundingBox"},
    {0xA2, "BoundingBox+EllipseDimension"},
    {0xA3, "BoundingBox+EllipseDimension"},
    {0xA8, "TextData"},
    {0xA9, "TextData"},
    {0xB0, "ColorMapping+ColorDepth+SourceWidth+SourceHeight+DestinationSize"},
    {0xB1, "StartLine+BlockHeight+CompressMode"},
    {0xB3, "ColorMapping+ColorDepth+SourceWidth+SourceHeight+DestinationSize+PatternDefineID+PatternPersistence"},
    {0xB4, "StartLine+BlockHeight+CompressMode"},
};

// Id 99 gives "BlockHeight"; id 7 is not in the table and gives "attr-7".
std::string attrName(unsigned id) {
  for (const AttrName& a : kAttrs)
    if (a.id == id) return a.name;
  return "attr-" + std::to_string(id);
}

// Rows wider than this are checked for size only, not rebuilt.
constexpr std::uint64_t kMaxRebuiltRow = 1u << 20;

// NUL, tab to carriage return, and space may stand between two tags, where run skips them; inside
// values and embedded data they are ordinary bytes.
bool isWhite(std::uint8_t b) { return b == 0x00 || (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// Size of one element of a data type tag, and how many elements a scalar,
// xy or box value holds; 0 when the tag is no data type.
struct TypeShape {
  // Bytes per element. A size of 0 is the sign that the tag was no data type, so test it before
  // using the other fields.
  unsigned size = 0;
  unsigned count = 0;
  bool array = false;
  bool isSigned = false;
  bool real = false;
};

// The high half of the tag gives the number of elements, the low half their type: 0xC1 is one
// 2-byte number, 0xD3 two signed 2-byte numbers, 0xE5 four 4-byte reals.
TypeShape shapeOf(std::uint8_t tag) {
  static constexpr unsigned sizes[6] = {1, 2, 4, 2, 4, 4};
  unsigned base = tag & 0x0F;
  unsigned group = tag & 0xF0;
  TypeShape s;
  // Keeps the index inside `sizes`; the shape returned here has size 0.
  if (base > 5) return s;
  if (group == 0xC0) {
    s.size = sizes[base];
    s.count = 1;
  } else if (group == 0xD0) {
    s.size = sizes[base];
    s.count = 2;
  } else if (group == 0xE0) {
    s.size = sizes[base];
    s.count = 4;
  } else {
    return s;
  }
  s.isSigned = base == 3 || base == 4;
  s.real = base == 5;
  return s;
}

// Array tags lie 8 above their scalar ones, so 0xC9 has the elements of 0xC1. `count` stays 1
// here, as the real length is in the stream and is read by readValue.
TypeShape arrayShapeOf(std::uint8_t tag) {
  TypeShape s;
  if (tag < 0xC8 || tag > 0xCD) return s;
  s = shapeOf(static_cast<std::uint8_t>(tag - 8));
  s.array = true;
  return s;
}

// Walks one stream once: position, nesting and report are members that nothing resets. It holds a
// view, so the stream's bytes must outlive it.
class Walker {
 public:
  explicit Walker(std::string_view s) : s_(s) {}

  // The order enforced is value, attribute id, further such pairs, operator, then embedded data
  // where the operator takes it. Each branch moves pos_ past what it has read, so the loop always
  // comes to an end.
  XlReport run() {
    std::size_t lf = s_.find('\n');
    if (s_.substr(0, 11) != ") HP-PCL XL" && s_.substr(0, 11) != "( HP-PCL XL") {
      return fail(0, "no PCL XL stream header (\") HP-PCL XL;...\")");
    }
    if (lf == std::string_view::npos) return fail(0, "stream header line without its line feed");
    r_.binding = s_[0];
    r_.streamHeader = std::string(s_.substr(0, lf));
    // The first byte of the header sets the byte order of the numbers to come: "(" means high byte
    // first, ")" low byte first.
    big_ = r_.binding == '(';
    {
      std::string_view h = s_.substr(0, lf);
      std::size_t semi = h.find(';');
      // After the first semicolon ";3;0" gives class 3 and revision 0. The class must be readable,
      // while the revision may be missing; a header without a semicolon passes with both at their
      // defaults.
      if (semi != std::string_view::npos &&
          std::sscanf(std::string(h.substr(semi + 1)).c_str(), "%d;%d", &r_.protocolClass,
                      &r_.protocolRevision) < 1) {
        return fail(semi, "unreadable protocol class in the stream header");
      }
    }
    pos_ = lf + 1;
    while (pos_ < s_.size()) {
      // What follows EndSession is left unread, and checkJob judges it through r_.end.
      if (session_ == 2) break;
      std::uint8_t b = byte(pos_);
      if (isWhite(b)) {
        ++pos_;
        continue;
      }
      // lastOp_ is set here, as needData_ is raised only together with it. White bytes were
      // skipped above, so they may stand between the operator and its data.
      if (needData_ && b != kDataLength && b != kDataLengthByte)
        return fail(pos_, std::string(lastOp_->name) + " without its embedded data");
      if (shapeOf(b).size || arrayShapeOf(b).size) {
        // A value waits in value_ until its attribute id arrives; a second one would overwrite it
        // unseen.
        if (value_) return fail(pos_, "two values without an attribute id between them");
        std::size_t at = pos_;
        XlValue v;
        if (!readValue(v)) return fail(at, "value runs past the end of the stream (truncated)");
        value_ = std::move(v);
        afterOp_ = false;
      } else if (b == kAttrUbyte || b == kAttrUint16) {
        std::size_t at = pos_;
        unsigned id = 0;
        if (b == kAttrUbyte) {
          if (!need(2)) return fail(at, "attribute id truncated");
          id = byte(pos_ + 1);
          pos_ += 2;
        } else {
          if (!need(3)) return fail(at, "attribute id truncated");
          // The two-byte id follows the stream's byte order like other numbers.
          id = static_cast<unsigned>(uint(pos_ + 1, 2));
          pos_ += 3;
        }
        if (!value_) return fail(at, "attribute " + attrName(id) + " without a value");
        // Attributes pile up until the next operator takes them. The same attribute given twice
        // keeps the later value.
        attrs_[attrName(id)] = std::move(*value_);
        value_.reset();
        afterOp_ = false;
      } else if (b == kDataLength || b == kDataLengthByte) {
        std::size_t at = pos_;
        // afterOp_ falls with a value, an attribute or a data block, so an operator takes one
        // block at most, and that directly behind it.
        if (!afterOp_ || !lastOp_ || lastOp_->data == Data::None)
          return fail(at, "embedded data where no operator takes it");
        std::uint64_t len;
        if (b == kDataLength) {
          if (!need(5)) return fail(at, "data length truncated");
          len = uint(pos_ + 1, 4);
          pos_ += 5;
        } else {
          if (!need(2)) return fail(at, "data length truncated");
          len = byte(pos_ + 1);
          pos_ += 2;
        }
        // Compared with the bytes left instead of adding len to pos_, which leaves no sum to
        // overflow. The need() calls above guarantee that pos_ is not beyond the end.
        if (len > s_.size() - pos_)
          return fail(at, "embedded data of " + std::to_string(len) + " bytes runs past the end (truncated)");
        std::string_view data = s_.substr(pos_, len);
        pos_ += len;
        r_.embeddedBytes += len;
        needData_ = false;
        afterOp_ = false;
        std::string err = embedded(data);
        if (!err.empty()) return fail(at, err);
      } else if (const OpInfo* op = findOp(b)) {
        std::size_t at = pos_;
        if (value_) return fail(at, "value without an attribute id before " + std::string(op->name));
        ++pos_;
        // Runs before the counters and lastOp_ change, so an operator that fails is not counted.
        std::string err = operate(*op);
        if (!err.empty()) return fail(at, err);
        ++r_.operators;
        ++r_.operatorCounts[op->name];
        lastOp_ = op;
        afterOp_ = true;
        needData_ = op->data == Data::Required;
        // The embedded data is checked after this point and still needs the operator's attributes,
        // for example CharDataSize. attrs_ is emptied because attributes hold for one operator
        // only.
        opAttrs_ = std::move(attrs_);
        attrs_.clear();
        if (session_ == 2) r_.end = pos_;
      } else if (b == 0x1B && session_ == 1) {
        // Gives the escape byte that starts a UEL a clearer message than the unknown tag below.
        return fail(pos_, "UEL before EndSession (the stream ends early)");
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", b);
        return fail(pos_, std::string("unknown tag ") + hex);
      }
    }
    if (needData_) return fail(pos_, std::string(lastOp_->name) + " without its embedded data (truncated)");
    // Reached when the bytes ran out or the session ended. Only session_ == 2 with no data owing
    // passes, so a stream cut off between two tags is reported too.
    if (session_ == 0) return fail(pos_, "no BeginSession");
    if (session_ == 1) {
      return fail(pos_, inPage_ ? "stream ends inside a page (truncated)" : "stream ends without EndSession (truncated)");
    }
    r_.ok = true;
    return r_;
  }

 private:
  // State of one open image or pattern. `lines` counts what the Read operators have announced,
  // `block` is the height of the latest block, and rowBits is the row's width in bits before
  // padding, 0 when the number of components is unknown.
  struct Raster {
    bool active = false;
    std::uint64_t width = 0, height = 0, lines = 0, block = 0, rowBits = 0;
    int compress = 0;
    unsigned pad = 4;
    bool reading = false;
    std::string seed;          // the last rebuilt row; empty when rows are not rebuilt
  };

  // The report keeps the pages and counts gathered so far, which lets describe show how far the
  // walk came.
  XlReport fail(std::size_t at, std::string why) {
    r_.ok = false;
    r_.error = std::move(why);
    r_.errorOffset = at;
    return r_;
  }

  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(s_[i]); }
  // Relies on pos_ not being past the end, as the subtraction is unsigned and would wrap to a huge
  // number.
  bool need(std::size_t n) const { return s_.size() - pos_ >= n; }

  std::uint64_t uint(std::size_t at, unsigned size) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      // Picks the bytes from the most significant one down: 12 34 reads as 0x1234 when big_ is set
      // and as 0x3412 otherwise.
      unsigned k = big_ ? i : size - 1 - i;
      v = (v << 8) | byte(at + k);
    }
    return v;
  }

  // A double holds every integer of up to 32 bits exactly, so one return type serves all the
  // element types.
  double number(std::size_t at, const TypeShape& t) const {
    std::uint64_t u = uint(at, t.size);
    if (t.real) {
      std::uint32_t bits = static_cast<std::uint32_t>(u);
      float f;
      // Copies the bit pattern, since a plain conversion would turn the integer's value into a
      // float.
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    if (t.isSigned) {
      // The cast brings the sign back: 0xFFFF becomes -1, not 65535.
      if (t.size == 2) return static_cast<std::int16_t>(u);
      return static_cast<std::int32_t>(u);
    }
    return static_cast<double>(u);
  }

  // Expects pos_ at a data type tag and moves it past the value. On false pos_ stays where it was,
  // although `v` may already carry its type.
  bool readValue(XlValue& v) {
    std::uint8_t tag = byte(pos_);
    v.type = tag;
    TypeShape t = shapeOf(tag);
    if (t.size) {
      // The tag itself counts as one byte: a pair of 2-byte numbers takes 1 + 2 * 2 = 5.
      if (!need(1 + t.size * t.count)) return false;
      for (unsigned i = 0; i < t.count; ++i) v.numbers.push_back(number(pos_ + 1 + i * t.size, t));
      pos_ += 1 + t.size * t.count;
      return true;
    }
    t = arrayShapeOf(tag);
    // The element count is itself a ubyte or uint16 value.
    if (!need(2)) return false;
    // C8 C0 03 41 42 43 is an array of one-byte elements: C0 says that the length is one byte, 03
    // is the length, and the elements begin 3 bytes after the tag.
    std::uint8_t lenTag = byte(pos_ + 1);
    std::uint64_t n;
    std::size_t head;
    if (lenTag == 0xC0) {
      n = byte(pos_ + 2);
      head = 3;
      if (!need(3)) return false;
    } else if (lenTag == 0xC1) {
      if (!need(4)) return false;
      n = uint(pos_ + 2, 2);
      head = 4;
    } else {
      return false;
    }
    // `n` comes from at most two bytes, so the product is small and cannot overflow.
    if (!need(head + n * t.size)) return false;
    std::size_t at = pos_ + head;
    // One-byte arrays are kept as text as well as numbers, and valueText prints the text when
    // there is some.
    if (t.size == 1) v.bytes = std::string(s_.substr(at, n));
    for (std::uint64_t i = 0; i < n; ++i) v.numbers.push_back(number(at + i * t.size, t));
    pos_ = at + n * t.size;
    return true;
  }

  // Gives the first number alone, for a pair its first element. A missing attribute and an empty
  // array both give the default, so use has() where the difference matters.
  double attr(const char* name, double dflt) const {
    auto it = attrs_.find(name);
    return it == attrs_.end() || it->second.numbers.empty() ? dflt : it->second.numbers[0];
  }
  bool has(const char* name) const { return attrs_.count(name) != 0; }
  // For use while embedded data is checked: by then run has moved the operator's attributes from
  // attrs_ to opAttrs_, and attr() would find nothing.
  std::uint64_t opAttr(const char* name) const {
    auto it = opAttrs_.find(name);
    return it == opAttrs_.end() || it->second.numbers.empty() ? 0 : static_cast<std::uint64_t>(it->second.numbers[0]);
  }

  // Empty when the operator has what it needs, else the missing attributes.
  std::string missingAttributes(const OpInfo& op) const {
    for (const Required& q : kRequired) {
      if (q.op != op.tag) continue;
      std::string_view alts = q.attrs;
      while (true) {
        std::size_t bar = alts.find('|');
        // Without a further bar `bar` is npos, and substr then takes the rest as the last
        // alternative.
        std::string_view alt = alts.substr(0, bar);
        bool all = true;
        while (!alt.empty()) {
          std::size_t plus = alt.find('+');
          if (!has(std::string(alt.substr(0, plus)).c_str())) all = false;
          if (plus == std::string_view::npos) break;
          alt.remove_prefix(plus + 1);
        }
        if (all) return {};
        if (bar == std::string_view::npos) break;
        alts.remove_prefix(bar + 1);
      }
      // Returns the whole requirement and not the part that is missing: SetPageScale with Measure
      // alone reports "PageScale|Measure+UnitsPerMeasure".
      return q.attrs;
    }
    return {};
  }

  // Nesting is checked first, so a misplaced operator is reported as such and not as one lacking
  // attributes. changeState may already have altered the state when a later check fails, which
  // does not matter because run stops at an error.
  std::string operate(const OpInfo& op) {
    std::string err = changeState(op);
    if (!err.empty()) return err;
    for (auto& [name, v] : attrs_)
      if (name.rfind("attr-", 0) == 0) return std::string(op.name) + " given an unknown attribute " + name.substr(5);
    std::string missing = missingAttributes(op);
    if (!missing.empty()) return std::string(op.name) + " without " + missing;
    return {};
  }

  // The nesting of sessions, pages, rasters, font headers and characters.
  std::string changeState(const OpInfo& op) {
    if (session_ == 0 && op.tag != kBeginSession && op.tag != kComment)
      return std::string(op.name) + " before BeginSession";
    if (op.needsPage && !inPage_) return std::string(op.name) + " outside a page";
    switch (op.tag) {
      case kBeginSession:
        if (session_ != 0) return "second BeginSession";
        session_ = 1;
        // Copied, not moved, because operate still looks at attrs_ after this.
        r_.session = attrs_;
        break;
      case kEndSession:
        if (inPage_) return "EndSession inside a page";
        if (fontHeader_ || char_) return "EndSession inside a font download";
        session_ = 2;
        break;
      case kBeginPage:
        if (inPage_) return "BeginPage inside a page";
        if (fontHeader_ || char_) return "BeginPage inside a font download";
        inPage_ = true;
        // The rasters add their images, byte counts and digests to this last entry, which exists
        // whenever inPage_ is set.
        r_.pages.push_back(XlPage{attrs_, 0, 0});
        // A page starts with a single entry, colour space 1, which the rasters below count as one
        // component. What earlier pages pushed is dropped.
        colorStack_.assign(1, 1);
        break;
      case kEndPage:
        if (!inPage_) return "EndPage without BeginPage";
        if (image_.active) return "EndPage inside an image";
        if (pattern_.active) return "EndPage inside a raster pattern";
        inPage_ = false;
        break;
      case 0x4F:  // BeginFontHeader
        if (fontHeader_ || char_) return "BeginFontHeader inside a font download";
        fontHeader_ = true;
        break;
      case 0x50:  // ReadFontHeader
        if (!fontHeader_) return "ReadFontHeader outside BeginFontHeader";
        break;
      case 0x51:  // EndFontHeader
        if (!fontHeader_) return "EndFontHeader without BeginFontHeader";
        fontHeader_ = false;
        break;
      case 0x52:  // BeginChar
        if (fontHeader_ || char_) return "BeginChar inside a font download";
        char_ = true;
        break;
      case 0x53:  // ReadChar
        if (!char_) return "ReadChar outside BeginChar";
        break;
      case 0x54:  // EndChar
        if (!char_) return "EndChar without BeginChar";
        char_ = false;
        break;
      case kPushGS:
        // The copy lets a SetColorSpace inside the pushed state change the top entry alone, and
        // PopGS brings the former one back.
        colorStack_.push_back(colorStack_.back());
        break;
      case kPopGS:
        // The lowest entry stays even when there are more pops than pushes, as back() needs one. A
        // surplus PopGS is thus not reported.
        if (colorStack_.size() > 1) colorStack_.pop_back();
        break;
      case kSetColorSpace:
        // An operator that gives just ColorimetricColorSpace leaves the entry as it was.
        if (has("ColorSpace")) colorStack_.back() = static_cast<int>(attr("ColorSpace", 1));
        break;
      case kBeginImage:
      case kBeginRastPattern: {
        Raster& r = op.tag == kBeginImage ? image_ : pattern_;
        // Images and patterns have separate state, but one may not begin while the other is open.
        if (image_.active || pattern_.active) return std::string(op.name) + " inside another raster";
        if (!has("SourceWidth") || !has("SourceHeight")) return std::string(op.name) + " without its source size";
        r.active = true;
        r.width = static_cast<std::uint64_t>(attr("SourceWidth", 0));
        r.height = static_cast<std::uint64_t>(attr("SourceHeight", 0));
        r.lines = 0;
        int depth = static_cast<int>(attr("ColorDepth", 0));
        int bits = depth == 0 ? 1 : depth == 1 ? 4 : 8;
        int mapping = static_cast<int>(attr("ColorMapping", 0));
        int space = colorStack_.back();
        // Colour spaces 2 and 6 have three components, 1 has one, and ColorMapping 1 has one in
        // whichever space. The remaining spaces give 0, which turns the size checks off.
        int components = mapping == 1 ? 1 : space == 1 ? 1 : (space == 2 || space == 6) ? 3 : 0;
        // 100 pixels of 8 bits and 3 components make 2400 bits, 300 bytes; 10 pixels of 1 bit and
        // one component make 10 bits, which later round up to 2 bytes.
        r.rowBits = r.width * static_cast<std::uint64_t>(bits * components);
        // An empty seed means that rows are not rebuilt. Only an image fills it below, so patterns
        // are checked for size without entering the digest.
        r.seed.clear();
        if (op.tag == kBeginImage) {
          XlPage& page = r_.pages.back();
          ++page.images;
          // Each image starts with a seed row of zero bytes.
          if (r.rowBits == 0 || (r.rowBits + 7) / 8 > kMaxRebuiltRow)
            page.imageDecoded = false;
          else
            r.seed.assign((r.rowBits + 7) / 8, '\0');
        }
        break;
      }
      case kReadImage:
      case kReadRastPattern: {
        Raster& r = op.tag == kReadImage ? image_ : pattern_;
        if (!r.active) return std::string(op.name) + " outside its raster";
        auto start = static_cast<std::uint64_t>(attr("StartLine", -1));
        auto block = static_cast<std::uint64_t>(attr("BlockHeight", 0));
        if (!has("StartLine") || start != r.lines)
          return std::string(op.name) + " starts at line " + std::to_string(start) + ", expected " +
                 std::to_string(r.lines);
        if (block == 0 || r.lines + block > r.height)
          return std::string(op.name) + " block of " + std::to_string(block) + " lines does not fit the " +
                 std::to_string(r.height) + "-line raster";
        // Counted when the operator comes, before its data has been seen. The data is required to
        // follow, so a raster cannot be closed on announced lines alone.
        r.lines += block;
        r.block = block;
        r.compress = static_cast<int>(attr("CompressMode", 0));
        r.pad = static_cast<unsigned>(attr("PadBytesMultiple", 4));
        r.reading = op.tag == kReadImage;
        break;
      }
      case kEndImage:
      case kEndRastPattern: {
        Raster& r = op.tag == kEndImage ? image_ : pattern_;
        if (!r.active) return std::string(op.name) + " without its Begin";
        // A raster must be filled to its full height before it is closed.
        if (r.lines != r.height)
          return std::string(op.name) + " after " + std::to_string(r.lines) + " of " + std::to_string(r.height) +
                 " lines";
        r.active = false;
        break;
      }
      default:
        break;
    }
    return {};
  }

  // Checks the embedded data of ReadImage and ReadRastPattern against the
  // raster's size: uncompressed and RLE blocks must decode to the block's
  // rows exactly, delta-row blocks must hold exactly one sized row per line.
  std::string embedded(std::string_view data) {
    // The length stated in the attribute must equal the length of the data block. Both attributes
    // are in kRequired, so they were present when the operator passed.
    if (lastOp_->tag == 0x53 && data.size() != opAttr("CharDataSize"))
      return "ReadChar data of " + std::to_string(data.size()) + " bytes, CharDataSize " +
             std::to_string(opAttr("CharDataSize"));
    if (lastOp_->tag == 0x50 && data.size() != opAttr("FontHeaderLength"))
      return "ReadFontHeader data of " + std::to_string(data.size()) + " bytes, FontHeaderLength " +
             std::to_string(opAttr("FontHeaderLength"));
    if (lastOp_->tag != kReadImage && lastOp_->tag != kReadRastPattern) return {};
    Raster& r = lastOp_->tag == kReadImage ? image_ : pattern_;
    // Counts the bytes as they stand in the stream, compressed or not.
    if (lastOp_->tag == kReadImage) r_.pages.back().imageBytes += data.size();
    if (r.rowBits == 0) return {};  // unknown colour space: no size check
    std::uint64_t rowBytes = (r.rowBits + 7) / 8;
    // Rounds up to the next multiple: 10 bytes with a pad of 4 become 12. A pad of 0 or 1 means no
    // padding, and the test also avoids a division by 0.
    std::uint64_t padded = r.pad > 1 ? (rowBytes + r.pad - 1) / r.pad * r.pad : rowBytes;
    std::string where = std::string(lastOp_->name) + " data: ";
    const bool rebuild = lastOp_->tag == kReadImage && !r.seed.empty();
    switch (r.compress) {
      case 0:
        if (data.size() != padded * r.block)
          return where + std::to_string(data.size()) + " bytes for " + std::to_string(r.block) + " rows of " +
                 std::to_string(padded);
        // Rows lie `padded` bytes apart, of which only the first rowBytes belong to the picture.
        if (rebuild)
          for (std::uint64_t row = 0; row < r.block; ++row) rebuilt(r, data.substr(row * padded, rowBytes));
        return {};
      case 1: {  // PackBits run-length
        std::uint64_t out = 0;
        std::size_t i = 0;
        while (i < data.size()) {
          // Read as a signed byte: 0 to 127 announces one literal byte more than its value, -1 to
          // -127 repeats the next byte 1 - c times, and -128 is skipped. 02 41 42 43 FE 5A gives
          // three literals and three copies, 6 bytes.
          auto c = static_cast<std::int8_t>(data[i++]);
          if (c >= 0) {
            if (i + static_cast<std::size_t>(c) + 1 > data.size()) return where + "literal run past the end";
            i += static_cast<std::size_t>(c) + 1;
            out += static_cast<std::uint64_t>(c) + 1;
          } else if (c != -128) {
            if (i + 1 > data.size()) return where + "repeat run past the end";
            ++i;
            out += static_cast<std::uint64_t>(1 - c);
          }
        }
        // Accepts rows with and without their padding. The padded size is tried first when the
        // stride for unpackBits is chosen, and if both are equal it makes no difference.
        if (out != padded * r.block && out != rowBytes * r.block)
          return where + "decodes to " + std::to_string(out) + " bytes for " + std::to_string(r.block) +
                 " rows of " + std::to_string(padded);
        if (rebuild) unpackBits(r, data, out == padded * r.block ? padded : rowBytes);
        return {};
      }
      case 3: {  // delta row: per row a byte count, then delta commands
        std::size_t i = 0;
        for (std::uint64_t row = 0; row < r.block; ++row) {
          if (i + 2 > data.size()) return where + "row " + std::to_string(row) + " byte count past the end";
          // The row's byte count follows the stream's byte order. A count of 0 is valid and
          // repeats the row before.
          std::uint64_t n = big_ ? (std::uint64_t(byte_of(data, i)) << 8 | byte_of(data, i + 1))
                                 : (std::uint64_t(byte_of(data, i + 1)) << 8 | byte_of(data, i));
          i += 2;
          if (i + n > data.size()) return where + "row " + std::to_string(row) + " runs past the end";
          // Has to pass before applyDelta, which reads and writes without bounds checks of its
          // own.
          std::string err = deltaRow(data.substr(i, n), rowBytes);
          if (!err.empty()) return where + "row " + std::to_string(row) + ": " + err;
          if (rebuild) applyDelta(r, data.substr(i, n));
          i += n;
        }
        if (i != data.size())
          return where + std::to_string(data.size() - i) + " bytes left after " + std::to_string(r.block) + " rows";
        return {};
      }
      case 2:  // JPEG
        // FF D8 opens a JPEG. Nothing beyond that is examined, and the page is marked as not fully
        // rebuilt.
        if (data.size() < 2 || byte_of(data, 0) != 0xFF || byte_of(data, 1) != 0xD8) return where + "no JPEG start";
        if (lastOp_->tag == kReadImage) r_.pages.back().imageDecoded = false;
        return {};
      default:
        // Other compression modes pass without a size check; the mark tells the reader of the
        // report that the digest does not cover these rows.
        if (lastOp_->tag == kReadImage) r_.pages.back().imageDecoded = false;
        return {};
    }
  }

  // One rebuilt row of the image: it becomes the seed row and goes into the
  // page's digest.
  void rebuilt(Raster& r, std::string_view row) {
    XlPage& page = r_.pages.back();
    // Continues from the digest so far, so the division into blocks does not change it. Rows come
    // here without padding, so neither the padding nor the compression affects the result.
    page.imageDigest = xlDigest(row, page.imageDigest);
    ++page.imageRows;
    // The next delta row builds on this one. A row that already lies in the seed's buffer is not
    // copied onto itself.
    if (row.data() != r.seed.data()) r.seed.assign(row.data(), row.size());
  }

  // Run-length data already checked to decode to whole rows of `stride`
  // bytes, the first seed.size() of each being the row.
  void unpackBits(Raster& r, std::string_view d, std::uint64_t stride) {
    const std::size_t rowBytes = r.seed.size();
    std::string row;
    row.reserve(rowBytes);
    // Can exceed rowBytes while the padding is being passed over, and returns to 0 when the stride
    // is full.
    std::uint64_t fill = 0;  // bytes of the current row, padding included
    // n bytes of `from` (nullptr: n copies of v) into the rows.
    auto put = [&](const char* from, char v, std::size_t n) {
      while (n > 0) {
        // A run may cross the end of a row, so it is cut at the stride. With 10-byte rows and a
        // stride of 12, a run of 14 gives 10 bytes kept, 2 dropped as padding and 2 for the next
        // row.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, stride - fill));
        if (fill < rowBytes) {
          std::size_t keep = std::min<std::size_t>(take, rowBytes - static_cast<std::size_t>(fill));
          if (from)
            row.append(from, keep);
          else
            row.append(keep, v);
        }
        // Moves on by the full amount taken, as literal padding bytes are in the data as well.
        if (from) from += take;
        fill += take;
        n -= take;
        if (fill == stride) {
          rebuilt(r, row);
          row.clear();
          fill = 0;
        }
      }
    };
    for (std::size_t i = 0; i < d.size();) {
      auto c = static_cast<std::int8_t>(d[i++]);
      if (c >= 0) {
        put(d.data() + i, 0, static_cast<std::size_t>(c) + 1);
        i += static_cast<std::size_t>(c) + 1;
      } else if (c != -128) {
        put(nullptr, d[i++], static_cast<std::size_t>(1 - c));
      }
    }
  }

  // One row of delta-row commands, already checked to stay in the row.
  void applyDelta(Raster& r, std::string_view d) {
    // Starts from the previous row, so columns that no command touches keep their old bytes.
    std::string row = r.seed;
    std::size_t i = 0, col = 0;
    while (i < d.size()) {
      std::uint8_t c = byte_of(d, i++);
      // The top three bits hold the count less one, the low five the offset: 0x41 skips 1 byte and
      // replaces the next 3.
      std::size_t count = (c >> 5) + 1u;
      std::size_t offset = c & 0x1Fu;
      // 31 says that more offset bytes follow, and a byte of 255 that yet another one does: 1F FF
      // 05 skips 31 + 255 + 5 = 291 bytes and replaces one.
      if (offset == 31) {
        std::uint8_t more;
        do {
          more = byte_of(d, i++);
          offset += more;
        } while (more == 255);
      }
      // Offsets count from the end of the previous replacement, not from the start of the row.
      col += offset;
      for (std::size_t k = 0; k < count; ++k) row[col++] = d[i++];
    }
    rebuilt(r, row);
  }

  static std::uint8_t byte_of(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

  // One delta-row row: commands of (count-1 << 5 | offset), extended offset
  // bytes while 255, then count replacement bytes; must stay inside the row.
  static std::string deltaRow(std::string_view d, std::uint64_t rowBytes) {
    // Reads the commands the same way applyDelta does but changes nothing; the two must be kept in
    // step, since applyDelta relies on this check.
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < d.size()) {
      std::uint8_t c = byte_of(d, i++);
      std::uint64_t count = (c >> 5) + 1;
      std::uint64_t offset = c & 0x1F;
      if (offset == 31) {
        std::uint8_t more;
        do {
          if (i >= d.size()) return "offset runs past the end";
          more = byte_of(d, i++);
          offset += more;
        } while (more == 255);
      }
      col += offset;
      if (i + count > d.size()) return "replacement bytes run past the end";
      i += count;
      col += count;
      // In a row of 10 bytes, offset 8 with 3 replacements reaches column 11 and is refused.
      // Ending exactly at the row's end is allowed.
      if (col > rowBytes) return "replaces beyond the row's " + std::to_string(rowBytes) + " bytes";
    }
    return {};
  }


  std::string_view s_;
  std::size_t pos_ = 0;
  bool big_ = false;
  XlReport r_;
  int session_ = 0;  // 0 before, 1 in, 2 ended
  bool inPage_ = false;
  bool fontHeader_ = false, char_ = false;
  // A value read but not yet named by an attribute id.
  std::optional<XlValue> value_;
  // Attributes collected for the operator still to come.
  XlAttributes attrs_;
  XlAttributes opAttrs_;  // those of the last operator
  const OpInfo* lastOp_ = nullptr;
  // True from an operator until the next value, attribute or data block.
  bool afterOp_ = false;
  // Set by operators whose data is mandatory and cleared by the data block.
  bool needData_ = false;
  Raster image_, pattern_;
  // One entry per graphics state level, the last being the current colour space. It is never
  // empty.
  std::vector<int> colorStack_{1};
};

// Also strips a carriage return, so lines that end in CR LF give the same values. Text of nothing
// but blanks becomes empty.
std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// "KEY=VALUE" or "KEY = VALUE" -> (KEY, VALUE)
bool splitSetting(std::string_view s, std::string& key, std::string& value) {
  // Splits at the first equals sign, so a value may contain more of them. An empty value is
  // accepted, an empty key is not.
  std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(s.substr(0, eq));
  value = trim(s.substr(eq + 1));
  return !key.empty();
}

// Counts without overlap: "aa" is found once in "aaa". The needle must not be empty, or the search
// would stay in place for ever.
std::size_t countOf(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace

// The view points at a literal in the operator table and stays valid as long as the program runs.
std::optional<std::string_view> xlOperatorName(std::uint8_t tag) {
  const OpInfo* op = findOp(tag);
  if (!op) return std::nullopt;
  return std::string_view(op->name);
}

XlReport walkPclXl(std::string_view stream) { return Walker(stream).run(); }

// The multiplication wraps modulo 2^64. Passing an earlier result carries on from it: the digest
// of "ab" equals that of "b" started from the digest of "a".
std::uint64_t xlDigest(std::string_view bytes, std::uint64_t digest) {
  for (unsigned char c : bytes) {
    digest ^= c;
    digest *= 1099511628211ull;
  }
  return digest;
}

// Takes the job apart from both ends, trailer first and then front to back. `problem` is set once
// and later findings do not replace it, so the report names the first one; `complete` is set at
// the very end alone.
JobReport checkJob(std::string_view bytes) {
  JobReport r;
  // Counted over all the bytes, before anything is cut off.
  r.trailers = static_cast<unsigned>(countOf(bytes, cmd::kTrailer));
  std::string_view rest = bytes;
  if (rest.size() >= cmd::kTrailer.size() && rest.substr(rest.size() - cmd::kTrailer.size()) == cmd::kTrailer) {
    r.trailer = true;
    rest.remove_suffix(cmd::kTrailer.size());
  }
  // One job ends once: whatever follows its trailer is a job of its own.
  const std::size_t firstTrailer = bytes.find(cmd::kTrailer);
  if (firstTrailer != std::string_view::npos && firstTrailer + cmd::kTrailer.size() < bytes.size()) {
    r.problem = r.trailers > 1 ? "more than one end-of-job trailer" : "bytes after the end-of-job trailer";
    // The rest of the check looks at the first job alone, though the problem noted above already
    // rules out a complete verdict.
    rest = bytes.substr(0, firstTrailer);
  }

  // Lock queries and whatever else comes before the header's UEL.
  std::size_t uel = rest.find(cmd::kUel);
  std::string_view before = rest.substr(0, uel == std::string_view::npos ? rest.size() : uel);
  for (std::size_t p = 0; p < before.size();) {
    // Whole queries are counted and skipped; anything else is collected byte by byte, so stray
    // bytes between two queries do not hide the second one.
    if (before.substr(p, cmd::kLockQuery.size()) == cmd::kLockQuery) {
      ++r.lockQueries;
      p += cmd::kLockQuery.size();
    } else {
      r.beforeHeader += before[p++];
    }
  }
  if (uel == std::string_view::npos) {
    if (r.problem.empty()) r.problem = r.trailer ? "no job header (only lock queries and the trailer)" : "no job header";
    return r;
  }
  // The UEL stays at the front, so the first header line begins with it; the loops below strip it
  // from there.
  rest.remove_prefix(uel);

  constexpr std::string_view kEnter = "@PJL ENTER LANGUAGE";
  std::size_t enter = rest.find(kEnter);
  r.header = std::string(rest.substr(0, enter == std::string_view::npos ? rest.size() : enter));
  if (enter == std::string_view::npos && r.problem.empty()) {
    // Without the page data the header cannot be told from the rest; keep it
    // as far as it is text.
    r.problem = "no \"@PJL ENTER LANGUAGE\" after the header";
  }
  for (std::size_t p = 0; p < r.header.size();) {
    std::size_t lf = r.header.find('\n', p);
    if (lf == std::string::npos) {
      // The unterminated remainder is kept as a line, so the report shows it.
      r.headerLines.push_back(r.header.substr(p));
      if (r.problem.empty()) r.problem = "header's last line does not end in a line feed";
      break;
    }
    r.headerLines.push_back(r.header.substr(p, lf - p));
    p = lf + 1;
  }
  // The header is one job's PJL lines behind one UEL: a second UEL, an end
  // of job or a line that is no PJL (a printer command) is not the job's own.
  for (std::size_t i = 0; i < r.headerLines.size() && r.problem.empty(); ++i) {
    std::string_view line = r.headerLines[i];
    if (i == 0) line.remove_prefix(cmd::kUel.size());
    // A line must begin with "@PJL", which also refuses an empty line. The quotation in the
    // message is cut to 40 characters because the line may be binary data of any length.
    if (line.find(cmd::kUel) != std::string_view::npos || line.rfind("@PJL", 0) != 0 ||
        line.rfind("@PJL EOJ", 0) == 0 || (i > 0 && line.rfind("@PJL ENTER", 0) == 0))
      r.problem = "a PJL or printer command inside the job: \"" + std::string(line.substr(0, 40)) + "\"";
  }
  // Works on a copy, as the UEL is cut from the line while headerLines keeps the original text.
  for (std::string line : r.headerLines) {
    if (line.compare(0, cmd::kUel.size(), cmd::kUel) == 0) line.erase(0, cmd::kUel.size());
    std::string k, v;
    if (line.rfind("@PJL SET ", 0) == 0 && splitSetting(std::string_view(line).substr(9), k, v)) {
      // "@PJL SET COPIES = 2" is stored as COPIES with the value 2. A setting given twice keeps
      // the later value.
      r.settings[k] = v;
    } else if (line.rfind("@PJL DEFAULT ", 0) == 0 && splitSetting(std::string_view(line).substr(13), k, v)) {
      r.defaults[k] = v;
    } else if (line.rfind("@PJL JOB NAME=", 0) == 0) {
      // 14 is the length of the prefix just matched. The name is kept as written, with its
      // quotation marks if it has them.
      r.jobName = line.substr(14);
    } else if (line.rfind("@PJL PRINTLOG ITEM = ", 0) == 0) {
      std::string item = line.substr(21);
      std::size_t comma = item.find(',');
      // "3,text" is stored under 3 as "text". The split is at the first comma, so the text may
      // hold more, and an item without one is left out.
      if (comma != std::string::npos) r.printlog[std::atoi(item.substr(0, comma).c_str())] = item.substr(comma + 1);
    }
  }
  if (enter == std::string_view::npos) return r;

  rest.remove_prefix(enter);
  // Begins with the ENTER LANGUAGE line itself, not with the stream behind it.
  r.pageData = std::string(rest);
  std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) {
    if (r.problem.empty()) r.problem = "\"@PJL ENTER LANGUAGE\" line without its line feed";
    return r;
  }
  {
    std::string_view line = rest.substr(0, lf);
    std::size_t eq = line.find('=');
    // The text after the equals sign without blanks around it; a line without that sign gives an
    // empty language.
    r.language = eq == std::string_view::npos ? std::string() : trim(line.substr(eq + 1));
  }
  std::string_view stream = rest.substr(lf + 1);
  // Starts right after the line feed, so error offsets count from the stream's own header and not
  // from the start of the job.
  r.xl = walkPclXl(stream);
  if (!r.xl->ok) {
    if (r.problem.empty())
      r.problem = "PCL XL: " + r.xl->error + " at byte " + std::to_string(r.xl->errorOffset) + " of the stream";
    return r;
  }
  // r.xl->end lies just behind EndSession, which a successful walk is certain to have reached.
  r.afterPcl = std::string(stream.substr(r.xl->end));
  // Problems noted earlier did not stop the walk, so the report has its pages, but they end the
  // check here.
  if (!r.problem.empty()) return r;
  if (!r.trailer) {
    r.problem = "the bytes do not end with the end-of-job trailer";
    return r;
  }
  // The renderer closes its output with a UEL of its own.
  if (!r.afterPcl.empty() && r.afterPcl != cmd::kUel) {
    r.problem = r.afterPcl.find("@PJL") != std::string::npos
                    ? "a PJL command inside the page data, after EndSession"
                    : "unexpected bytes after EndSession: " + std::to_string(r.afterPcl.size());
    return r;
  }
  r.complete = true;
  return r;
}

namespace {
// Makes control bytes visible: an escape becomes "<ESC>" and a line feed "\x0A". Bytes from 0x80
// up pass unchanged; as unsigned values they do not fall under the test for control characters.
std::string printable(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == 0x1b) {
      r += "<ESC>";
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

// Arrays of one-byte elements appear as quoted text, the other values as numbers with commas, such
// as "600,600". An empty array gives an empty string.
std::string valueText(const XlValue& v) {
  if (!v.bytes.empty()) return "\"" + printable(v.bytes) + "\"";
  std::ostringstream o;
  for (std::size_t i = 0; i < v.numbers.size(); ++i) o << (i ? "," : "") << v.numbers[i];
  return o.str();
}
}  // namespace

// Also serves a job that failed early: parts that checkJob did not reach are empty and mostly left
// out, and the verdict line gives the reason.
std::string describe(const JobReport& r) {
  std::ostringstream o;
  o << "lock queries: " << r.lockQueries << "\n";
  if (!r.beforeHeader.empty()) o << "other bytes before the header: " << printable(r.beforeHeader) << "\n";
  o << "header lines: " << r.headerLines.size() << "\n";
  for (const std::string& l : r.headerLines) o << "  " << printable(l) << "\n";
  if (!r.settings.empty()) {
    o << "PJL settings:\n";
    for (auto& [k, v] : r.settings) o << "  " << k << "=" << v << "\n";
  }
  for (auto& [k, v] : r.defaults) o << "  DEFAULT " << k << "=" << v << "\n";
  if (!r.language.empty()) o << "language: " << r.language << "\n";
  // Missing when the check ended before the page data, for example without a header.
  if (r.xl) {
    const XlReport& x = *r.xl;
    o << "PCL XL stream: " << printable(x.streamHeader) << "\n";
    o << "  class " << x.protocolClass << "." << x.protocolRevision << ", " << x.operators << " operators, "
      << x.embeddedBytes << " bytes of embedded data\n";
    o << "  operators:";
    for (auto& [name, n] : x.operatorCounts) o << " " << name << "=" << n;
    o << "\n";
    auto upm = x.session.find("UnitsPerMeasure");
    if (upm != x.session.end()) o << "  units per measure: " << valueText(upm->second) << "\n";
    o << "pages: " << x.pages.size() << "\n";
    for (std::size_t i = 0; i < x.pages.size(); ++i) {
      o << "  page " << i + 1 << ":";
      for (auto& [k, v] : x.pages[i].attributes) o << " " << k << "=" << valueText(v);
      o << " images=" << x.pages[i].images << " rows=" << x.pages[i].imageRows
        << (x.pages[i].imageDecoded ? "" : " (not all rebuilt)") << "\n";
    }
    // The pages above are then those begun before the error, and the last of them may be
    // unfinished.
    if (!x.ok) o << "PCL XL error: " << x.error << " at byte " << x.errorOffset << "\n";
  }
  o << "trailer: " << (r.trailer ? "yes" : "no") << " (" << r.trailers << " in all)\n";
  o << "verdict: " << (r.complete ? "complete job" : "incomplete: " + r.problem) << "\n";
  return o.str();
}

}  // namespace krv::sim
