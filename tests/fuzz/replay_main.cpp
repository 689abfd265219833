// Runs a fuzz target without libFuzzer, as a quick check in the test suite:
// every file of the seed corpus, then a fixed number of variants of them
// (bytes flipped, inserted, removed, cut, spliced) from a fixed seed. Long
// coverage-guided runs are done with the libFuzzer build (-DSTOWLINE_FUZZ=ON).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <cstdio>

// Defined by the fuzz target linked with this runner. The targets share this one name, so each
// executable can hold only one of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// The return value is ignored because a target reports a broken rule with abort(), which ends the
// process.
void run(const QByteArray& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()),
                           size_t(input.size()));
}
} // namespace

// Returns 2 for missing arguments, an unreadable seed or an empty folder, and 0 once every input
// has run.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [VARIANTS]\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // A count that is zero, negative or not a number leaves only the seeds to run.
    const int variants = argc > 2 ? std::atoi(argv[2]) : 20000;
    QList<QByteArray> seeds;
    // Sorted by name because variants pick seeds by index; another order would give other variants
    // from the same random seed.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        seeds.append(file.readAll());
        run(seeds.last());
    }
    // The loop below draws an index from the list, which needs at least one seed.
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    QRandomGenerator random(0x5eed);
    for (int i = 0; i < variants; ++i) {
        QByteArray input = seeds.at(int(random.bounded(qsizetype(seeds.size()))));
        // One to four edits build on each other, so an earlier one may leave the input empty for
        // the next.
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            // For 5 bytes this is 0 to 4, so cutting here drops at least one byte.
            const qsizetype at = input.isEmpty() ? 0 : qsizetype(random.bounded(input.size()));
            switch (random.bounded(6)) {
            case 0:
                if (!input.isEmpty()) {
                    input[at] = char(input[at] ^ (1 << random.bounded(8)));
                }
                break;
            case 1:
                input.insert(at, char(random.bounded(256)));
                break;
            case 2:
                // Removal stops at the end of the input if fewer bytes are left.
                input.remove(at, 1 + qsizetype(random.bounded(4)));
                break;
            case 3:
                input.truncate(at);
                break;
            case 4: {
                const QByteArray& other = seeds.at(int(random.bounded(qsizetype(seeds.size()))));
                // Joins the start of this input to the tail of an unedited seed, possibly the same
                // one.
                input =
                    input.left(at) + other.mid(other.isEmpty() ? 0 : random.bounded(other.size()));
                break;
            }
            default:
                if (!input.isEmpty()) {
                    // The bound must equal the 16 characters in the literal.
                    input[at] = "\0\r\n\"\\|/.:%*-+0x9"[random.bounded(16)];
                }
                break;
            }
        }
        run(input);
    }
    std::printf("%lld seeds and %d variants ran\n", qlonglong(seeds.size()), variants);
    return 0;
}
