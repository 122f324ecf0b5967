/*
 * Routes recognised MRZ lines to the layout parser that fits them.
 */
#include "kyrel/mrz/KyrelMRZParser.h"

#include "kyrel/mrz/Parsers.h"

namespace kyrel {

KyrelMRZResult KyrelMRZParser::parse(const std::vector<std::string>& mrzLines, bool mrzCorrection) const {
    // The formatter carries the correction flag into whichever parser runs.
    const MRZFieldFormatter formatter(mrzCorrection);
    // Null here means no layout matched.
    const Parser* parser = Parsers::parser(mrzLines);
    if (!parser) return KyrelMRZResult::invalidMRZ(kMrzUnknownLayoutMessage);
    return parser->parse(mrzLines, formatter);
}

}  // namespace kyrel
