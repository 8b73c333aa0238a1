#include "engine/text/collation_tables.h"

// The dictionary orders, described in Unicode and applied to the table's code
// page byte by byte (collation.cpp), and the byte orders.
//
// Source of the weights: the language-driver weight tables Borland published
// with the InterBase sources (IPL), restated here in our own notation. Each
// table gives every byte of one code page a letter weight, an accent weight
// and (some) a case weight, plus the few bytes that count as two letters. Per
// order below: the table it follows, and what the table says in short.
// Characters a description does not name keep the byte order of the code page
// (after everything named, or where Rest() stands) - in every table below
// those are symbols, box drawing and letters of other alphabets.

namespace kwt::collation {

namespace {

// intl (cp437) and ANSIINTL (cp1252): Paradox 'intl' and "Paradox ANSI INTL".
constexpr Step kIntl[] = {
    Range(0x00, U'@'),
    Letter("a á à â ã A Á À Â Ã ä+e=Ä+E"),
    Letter("b B"),
    Letter("c ç C Ç"),
    Letter("d ð D Ð"),
    Letter("e ë é è ê E Ë É È Ê"),
    Letter("f F"),
    Letter("g G"),
    Letter("h H"),
    Letter("i ï í ì î I Ï Í Ì Î"),
    Letter("j J"),
    Letter("k K"),
    Letter("l L"),
    Letter("m M"),
    Letter("n ñ N Ñ"),
    Letter("o ó ò ô õ ø O Ó Ò Ô Õ Ø ö+e=Ö+E"),
    Letter("p P"),
    Letter("q Q"),
    Letter("r R"),
    Letter("s S ß+s"),
    Letter("t T þ+h=Þ+H"),
    Letter("u ú ù û U Ú Ù Û ü+e=Ü+E"),
    Letter("v V"),
    Letter("w W"),
    Letter("x X"),
    Letter("y ÿ ý Y Ý"),
    Letter("z Z"),
    Letter("å"),
    Letter("Å"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
    Letter("æ"),
    Letter("Æ"),
};
constexpr const char* kIntlUpper =
    "àA áA âA ãÃ äÄ åÅ æÆ çÇ èE éE êE ëE ìI íI îI ïI ðÐ ñÑ òO óO ôO õÕ öÖ øØ ùU úU ûU üÜ "
    "ýY ÿY þÞ";

// intl850 (cp850) and ANSII850 (cp1252).
constexpr Step kIntl850[] = {
    Range(0x00, U'@'),
    Letter("a ª æ á à â å ã A Æ Á À Â Å Ã ä+e=Ä+E"),
    Letter("b B"),
    Letter("c ç C Ç"),
    Letter("d ð D Ð"),
    Letter("e ë é è ê E Ë É È Ê"),
    Letter("f F"),
    Letter("g G"),
    Letter("h H"),
    Letter("i ï í ì î I Ï Í Ì Î"),
    Letter("j J"),
    Letter("k K"),
    Letter("l L"),
    Letter("m M"),
    Letter("n ñ N Ñ"),
    Letter("o º ó ò ô õ ø O Ó Ò Ô Õ Ø ö+e=Ö+E"),
    Letter("p P"),
    Letter("q Q"),
    Letter("r R"),
    Letter("s S ß+s"),
    Letter("t T þ+h=Þ+H"),
    Letter("u ú ù û U Ú Ù Û ü+e=Ü+E"),
    Letter("v V"),
    Letter("w W"),
    Letter("x X"),
    Letter("y ÿ ý Y Ý"),
    Letter("z Z"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};
constexpr const char* kLatin1Upper =
    "àÀ áÁ âÂ ãÃ äÄ åÅ æÆ çÇ èÈ éÉ êÊ ëË ìÌ íÍ îÎ ïÏ ðÐ ñÑ òÒ óÓ ôÔ õÕ öÖ øØ ùÙ úÚ ûÛ üÜ "
    "ýÝ þÞ ÿY";

// BLLT1US0 (Borland ENU Latin-1, cp1252).
constexpr Step kLatin1Us[] = {
    Range(0x00, U'@'),
    Letter("a/A"), Letter("b/B"), Letter("c/C"), Letter("d/D"), Letter("e/E"), Letter("f/F"),
    Letter("g/G"), Letter("h/H"), Letter("i/I"), Letter("j/J"), Letter("k/K"), Letter("l/L"),
    Letter("m/M"), Letter("n/N"), Letter("o/O"), Letter("p/P"), Letter("q/Q"), Letter("r/R"),
    Letter("s/S"), Letter("t/T"), Letter("u/U"), Letter("v/V"), Letter("w/W"), Letter("x/X"),
    Letter("y/Y"), Letter("z/Z"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};

// Upper-casing of the DOS tables for cp437/cp865 below (nordan40, swedfin,
// DB437DE0): é and the letters that have an upper case of their own in the
// code page keep their accent, the others lose it (à -> A, ê -> E, ÿ -> Y).
// ø (cp865) and φ (cp437) stay as they are.
constexpr const char* kDosUpper =
    "àA áA âA äÄ åÅ æÆ çÇ èE éÉ êE ëE ìI íI îI ïI ñÑ òO óO ôO öÖ ùU úU ûU üÜ ÿY";

// turk: the Paradox Turkish order, after the published Paradox Windows
// Turkish table (cp1254), applied through Unicode to the DOS code page 857
// of 'turk' as intl is to ANSIINTL. Turkish letters of their own: ç after c,
// ğ after g, ı (dotless, with I) before i (with İ), ö after o, ş after s,
// ü after u. Within a letter, lower case and its accented forms come before
// the upper case ones; ä and Ä count as a+e, ß as s+s. Upper-casing follows
// Turkish: i -> İ and ı -> I; the other letters keep their accents; ø stays.
constexpr Step kTurk[] = {
    Range(0x00, U'@'),
    Letter("a å à â á ã æ A Å À Â Á Ã Æ ä+e=Ä+E"),
    Letter("b B"),
    Letter("c C"),
    Letter("ç Ç"),
    Letter("d D"),
    Letter("e é ê ë è E É Ê Ë È"),
    Letter("f F"),
    Letter("g G"),
    Letter("ğ Ğ"),
    Letter("h H"),
    Letter("ı ï î í ì I Í Î Ï Ì"),
    Letter("i İ"),
    Letter("j J"),
    Letter("k K"),
    Letter("l L"),
    Letter("m M"),
    Letter("n ñ N Ñ"),
    Letter("o ó ò ô õ O Ó Ô Ò Õ"),
    Letter("ö Ö"),
    Letter("p P"),
    Letter("q Q"),
    Letter("r R"),
    Letter("s S ß+s"),
    Letter("ş Ş"),
    Letter("t T"),
    Letter("u û ù ú U Ú Û Ù"),
    Letter("ü Ü"),
    Letter("v V"),
    Letter("w W"),
    Letter("x X"),
    Letter("y ÿ Y"),
    Letter("z Z"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};
constexpr const char* kTurkUpper =
    "iİ ıI àÀ áÁ âÂ ãÃ äÄ åÅ æÆ çÇ èÈ éÉ êÊ ëË ìÌ íÍ îÎ ïÏ ğĞ ñÑ òÒ óÓ ôÔ õÕ öÖ ùÙ úÚ ûÛ üÜ "
    "şŞ ÿY";

// cyrr: Paradox 'cyrr' on cp866 (the published DOS table). The Latin letters,
// then the Cyrillic ones in alphabetical order with ё as a letter of its own
// after е; lower case before upper case on the accent level. Unusually, the
// box characters ╖ to ▀ (cp866 0xB7-0xDF) come right after the letters and
// before [ \ ] ^ _ `; ░ to ╢ (0xB0-0xB6), Є є Ї ї Ў ў and the rest follow
// everything in byte order. Upper-casing: a-z, а-я, ё є ї ў.
constexpr Step kCyrr[] = {
    Range(0x00, U'@'),
    Letter("a A"), Letter("b B"), Letter("c C"), Letter("d D"), Letter("e E"), Letter("f F"),
    Letter("g G"), Letter("h H"), Letter("i I"), Letter("j J"), Letter("k K"), Letter("l L"),
    Letter("m M"), Letter("n N"), Letter("o O"), Letter("p P"), Letter("q Q"), Letter("r R"),
    Letter("s S"), Letter("t T"), Letter("u U"), Letter("v V"), Letter("w W"), Letter("x X"),
    Letter("y Y"), Letter("z Z"),
    Letter("а А"), Letter("б Б"), Letter("в В"), Letter("г Г"), Letter("д Д"), Letter("е Е"),
    Letter("ё Ё"), Letter("ж Ж"), Letter("з З"), Letter("и И"), Letter("й Й"), Letter("к К"),
    Letter("л Л"), Letter("м М"), Letter("н Н"), Letter("о О"), Letter("п П"), Letter("р Р"),
    Letter("с С"), Letter("т Т"), Letter("у У"), Letter("ф Ф"), Letter("х Х"), Letter("ц Ц"),
    Letter("ч Ч"), Letter("ш Ш"), Letter("щ Щ"), Letter("ъ Ъ"), Letter("ы Ы"), Letter("ь Ь"),
    Letter("э Э"), Letter("ю Ю"), Letter("я Я"),
    Chars("╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};
constexpr const char* kCyrrUpper =
    "аА бБ вВ гГ дД еЕ ёЁ жЖ зЗ иИ йЙ кК лЛ мМ нН оО пП рР сС тТ уУ фФ хХ цЦ чЧ шШ щЩ ъЪ ыЫ "
    "ьЬ эЭ юЮ яЯ єЄ їЇ ўЎ";

// nordan40: Paradox 'nordan40' (Danish/Norwegian, cp865; the published DOS
// table). Upper case comes before lower case, each before its accented forms
// ("A a á à â"); ü sorts as a y ("Y Ü y ÿ ü"); after z come Æ Ä æ ä, then
// Ø Ö ø ö, then Å å, each group one letter. Nothing counts as two letters.
constexpr Step kNordan40[] = {
    Range(0x00, U'@'),
    Letter("A a á à â"),
    Letter("B b"),
    Letter("C Ç c ç"),
    Letter("D d"),
    Letter("E É e ë é è ê"),
    Letter("F f"),
    Letter("G g"),
    Letter("H h"),
    Letter("I i ï í ì î"),
    Letter("J j"),
    Letter("K k"),
    Letter("L l"),
    Letter("M m"),
    Letter("N Ñ n ñ"),
    Letter("O o ó ò ô"),
    Letter("P p"),
    Letter("Q q"),
    Letter("R r"),
    Letter("S s"),
    Letter("T t"),
    Letter("U u ú ù û"),
    Letter("V v"),
    Letter("W w"),
    Letter("X x"),
    Letter("Y Ü y ÿ ü"),
    Letter("Z z"),
    Letter("Æ Ä æ ä"),
    Letter("Ø Ö ø ö"),
    Letter("Å å"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};

// swedfin: Paradox 'swedfin' (Swedish/Finnish, cp437; the published DOS
// table). Lower case and its accented forms before the upper case; after z
// come æ, Æ, φ, Φ, å, Å as letters of their own (φ and Φ stand for ø and Ø,
// which cp437 lacks), then ä Ä, ö Ö, ü Ü. Nothing counts as two letters.
constexpr Step kSwedfin[] = {
    Range(0x00, U'@'),
    Letter("a á à â A"),
    Letter("b B"),
    Letter("c ç C Ç"),
    Letter("d D"),
    Letter("e ë é è ê E É"),
    Letter("f F"),
    Letter("g G"),
    Letter("h H"),
    Letter("i ï í ì î I"),
    Letter("j J"),
    Letter("k K"),
    Letter("l L"),
    Letter("m M"),
    Letter("n ñ N Ñ"),
    Letter("o ó ò ô O"),
    Letter("p P"),
    Letter("q Q"),
    Letter("r R"),
    Letter("s S"),
    Letter("t T"),
    Letter("u ú ù û U"),
    Letter("v V"),
    Letter("w W"),
    Letter("x X"),
    Letter("y ÿ Y"),
    Letter("z Z"),
    Letter("æ"),
    Letter("Æ"),
    Letter("φ"),
    Letter("Φ"),
    Letter("å"),
    Letter("Å"),
    Letter("ä Ä"),
    Letter("ö Ö"),
    Letter("ü Ü"),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
};

// DB437DE0: dBASE German on cp437 (the published dBASE DEU table). Three
// levels: letter, accent (á à â ä å æ ª after a; ä, ö, ü are accented a, o,
// u, not two letters), and case with lower before upper ("a/A"). Only ß
// counts as two letters (s+s). Punctuation and all other symbols of the code
// page come before the digits, the digits before the letters.
constexpr Step kDb437De[] = {
    Range(0x00, U'/'),
    Range(U':', U'@'),
    Range(U'[', U'`'),
    Range(U'{', 0x7F),
    Rest(),
    Range(U'0', U'9'),
    Letter("a/A á à â ä/Ä å/Å æ/Æ ª"),
    Letter("b/B"),
    Letter("c/C ç/Ç"),
    Letter("d/D"),
    Letter("e/E é/É è ê ë"),
    Letter("f/F"),
    Letter("g/G"),
    Letter("h/H"),
    Letter("i/I í ì î ï"),
    Letter("j/J"),
    Letter("k/K"),
    Letter("l/L"),
    Letter("m/M"),
    Letter("n/N ñ/Ñ"),
    Letter("o/O ó ò ô ö/Ö º"),
    Letter("p/P"),
    Letter("q/Q"),
    Letter("r/R"),
    Letter("s/S ß+s"),
    Letter("t/T"),
    Letter("u/U ú ù û ü/Ü"),
    Letter("v/V"),
    Letter("w/W"),
    Letter("x/X"),
    Letter("y/Y ÿ"),
    Letter("z/Z"),
};

// DB850DE0: dBASE German on cp850 (the published dBASE DEU table). Every
// character of cp850 has its place: first blank, no-break space, _, soft
// hyphen, - and ', then the control characters, then punctuation, brackets,
// symbols and box drawing in the run below, then the letters (levels as in
// DB437DE0; æ Æ count as a+e, þ Þ as t+h, ß as s+s), and last the digits,
// with ¼ ½ ¾ as variants of 0 and ¹ ² ³ of 1 2 3. Upper-casing keeps every
// accent (ÿ -> Y, ı -> I).
constexpr Step kDb850De[] = {
    Chars(" \u00A0_\u00AD-'"),
    Range(0x00, 0x1F),
    Chars("¯‗,;:!¡?¿/.´`^¨~·¸\"«»()[]{}■§¶©®@¤¢$ƒ£¥*\\&#%+±÷×<=>¬|¦°µ"),
    Chars("\x7F"),
    Chars("▀▄░▒▓█┌┬┐├┼┤└┴┘│─╔╦╗╠╬╣╚╩╝║═"),
    Letter("a/A ª á/Á à/À â/Â å/Å ä/Ä ã/Ã æ+e=Æ+E"),
    Letter("b/B"),
    Letter("c/C ç/Ç"),
    Letter("d/D ð/Ð"),
    Letter("e/E é/É è/È ê/Ê ë/Ë"),
    Letter("f/F"),
    Letter("g/G"),
    Letter("h/H"),
    Letter("i/I í/Í ì/Ì î/Î ï/Ï ı"),
    Letter("j/J"),
    Letter("k/K"),
    Letter("l/L"),
    Letter("m/M"),
    Letter("n/N ñ/Ñ"),
    Letter("o/O º ó/Ó ò/Ò ô/Ô ö/Ö õ/Õ ø/Ø"),
    Letter("p/P"),
    Letter("q/Q"),
    Letter("r/R"),
    Letter("s/S ß+s"),
    Letter("t/T þ+h=Þ+H"),
    Letter("u/U ú/Ú ù/Ù û/Û ü/Ü"),
    Letter("v/V"),
    Letter("w/W"),
    Letter("x/X"),
    Letter("y/Y ý/Ý ÿ"),
    Letter("z/Z"),
    Letter("0 ¼ ½ ¾"),
    Letter("1 ¹"),
    Letter("2 ²"),
    Letter("3 ³"),
    Range(U'4', U'9'),
};
constexpr const char* kDb850DeUpper =
    "àÀ áÁ âÂ ãÃ äÄ åÅ æÆ çÇ èÈ éÉ êÊ ëË ìÌ íÍ îÎ ïÏ ðÐ ñÑ òÒ óÓ ôÔ õÕ öÖ øØ ùÙ úÚ ûÛ üÜ "
    "ýÝ þÞ ÿY ıI";

constexpr Order kOrders[] = {
    {{"intl", "ANSIINTL"}, kIntl, kIntlUpper},
    {{"intl850", "ANSII850"}, kIntl850, kLatin1Upper},
    {{"BLLT1US0", nullptr}, kLatin1Us, kLatin1Upper},
    {{"turk", nullptr}, kTurk, kTurkUpper},
    {{"cyrr", nullptr}, kCyrr, kCyrrUpper},
    {{"nordan40", nullptr}, kNordan40, kDosUpper},
    {{"swedfin", nullptr}, kSwedfin, kDosUpper},
    {{"DB437DE0", nullptr}, kDb437De, kDosUpper},
    {{"DB850DE0", nullptr}, kDb850De, kDb850DeUpper},
};

// 'china' (cp936) is taken as byte order: see collation.cpp.
constexpr const char* kByteOrders[] = {"ascii", "DBWINUS0", "BLROM800", "china"};

}  // namespace

std::span<const Order> DictionaryOrders() { return kOrders; }

std::span<const char* const> ByteOrderNames() { return kByteOrders; }

}  // namespace kwt::collation
