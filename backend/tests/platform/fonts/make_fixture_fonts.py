"""Writes the fixture fonts of the system-font tests into a folder.

Run with Debian's /usr/bin/python3 and python3-fonttools:
    /usr/bin/python3 make_fixture_fonts.py OUTPUT_FOLDER
Each font is a one-glyph TrueType font whose name, OS/2 and post tables carry
one case of the scan's rules.
"""

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.ttCollection import TTCollection

WINDOWS_US = (3, 1, 0x409)
WINDOWS_GERMAN = (3, 1, 0x407)
MAC_ROMAN = (1, 0, 0)
MAC_ROMAN_GERMAN = (1, 0, 2)


def build(names, weight=400, selection=0, os2_version=4, italic_angle=0, fixed=0, os2=True):
    """A font whose name table holds exactly `names`: (text, name id, (platform, encoding, language))."""
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder([".notdef"])
    builder.setupCharacterMap({})
    builder.setupGlyf({".notdef": TTGlyphPen(None).glyph()})
    builder.setupHorizontalMetrics({".notdef": (500, 0)})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({})
    builder.setupOS2(usWeightClass=weight, fsSelection=selection, version=os2_version)
    builder.setupPost(italicAngle=italic_angle, isFixedPitch=fixed)
    font = builder.font
    table = font["name"]
    table.names = []
    for text, name_id, (platform, encoding, language) in names:
        table.setName(text, name_id, platform, encoding, language)
    if not os2:
        del font["OS/2"]
    return font


def family(text, postscript, ids=(1,), where=WINDOWS_US):
    records = [(text, name_id, where) for name_id in ids]
    records.append((postscript, 6, where))
    return records


def main(output):
    first = os.path.join(output, "first")
    second = os.path.join(output, "second")
    nested = os.path.join(second, "nested")
    for folder in (first, nested):
        os.makedirs(folder, exist_ok=True)

    fonts = {
        # Typographic name beside the legacy one: filed under the typographic one only.
        os.path.join(first, "typographic.ttf"): build(
            [("Legacy Family", 1, WINDOWS_US), ("Typo Family", 16, WINDOWS_US),
             ("Typo-Bold", 6, WINDOWS_US)], weight=700),
        # Names on the Macintosh platform only.
        os.path.join(first, "mac-only.otf"): build(
            [("Mac \xc9dition", 1, MAC_ROMAN), ("MacEdition", 6, MAC_ROMAN)]),
        # A German name first: the US English one is moved to the front, and the
        # Macintosh name is not added.
        os.path.join(first, "german-first.ttf"): build(
            [("Schrift", 1, WINDOWS_GERMAN), ("Script", 1, WINDOWS_US), ("Script Mac", 1, MAC_ROMAN),
             ("Script-Regular", 6, WINDOWS_US)]),
        # No US English name: the first Macintosh name is added after the German one.
        os.path.join(first, "german-only.ttf"): build(
            [("Schmal", 1, WINDOWS_GERMAN), ("Narrow", 1, MAC_ROMAN), ("Enger", 1, MAC_ROMAN_GERMAN),
             ("Schmal-Regular", 6, WINDOWS_GERMAN)]),
        # No PostScript name: left out.
        os.path.join(first, "no-postscript.ttf"): build([("Nameless", 1, WINDOWS_US)]),
        # Bit 9 means oblique only from OS/2 version 4 on.
        os.path.join(first, "oblique-v3.ttf"): build(
            family("Slant", "Slant-V3"), selection=1 << 9, os2_version=3, weight=300),
        os.path.join(first, "oblique-v4.ttf"): build(
            family("Slant", "Slant-V4"), selection=1 << 9, os2_version=4, weight=300),
        os.path.join(first, "italic-bit.ttf"): build(
            family("Slant", "Slant-Italic"), selection=1, weight=300),
        # Only the post table's angle says italic; no OS/2 table at all.
        os.path.join(first, "angle-only.ttf"): build(
            family("Angle", "Angle-Italic"), italic_angle=-12, os2=False),
        # Fixed pitch: the family is monospace though its regular face is not.
        os.path.join(nested, "mono-regular.ttf"): build(family("Mono Mix", "MonoMix-Regular")),
        os.path.join(nested, "mono-bold.ttf"): build(family("Mono Mix", "MonoMix-Bold"), weight=700, fixed=1),
        # Only exact lower or upper case extensions are fonts.
        os.path.join(second, "X.Ttf"): build(family("Case", "Case-Mixed")),
        os.path.join(second, "X.TTF"): build(family("Case", "Case-Upper")),
        os.path.join(second, "x.ttf"): build(family("Case", "Case-Lower")),
        os.path.join(second, ".ttf"): build(family("Case", "Case-Hidden")),
    }
    for path, font in fonts.items():
        font.save(path)

    collection = TTCollection()
    collection.fonts = [build(family("Pair", "Pair-Regular")), build(family("Pair", "Pair-Light"), weight=200)]
    collection.save(os.path.join(nested, "pair.ttc"))

    # A link back to an ancestor: the walk must not go round it forever. Through
    # the second link the fonts below `nested` are found twice, and from there
    # `up` leads to `second`, whose `nested` is then an ancestor.
    os.symlink("..", os.path.join(nested, "up"))
    os.symlink(os.path.join("..", "second", "nested"), os.path.join(first, "again"))


if __name__ == "__main__":
    main(sys.argv[1])
