/*
 * Chooses, once per process, how the speech runtime multiplies matrices, and logs the choice. The
 * constructor runs on the first current() call. It steps the kernel level down from AVX-512 to
 * AVX2 to portable code whenever a level's product kernels fail a known-product check, may then
 * switch encoder products to a bf16 kernel, and finally checks OpenBLAS's sgemm. Each check runs
 * in a forked child with a time limit, so a crash or a hang only fails that check. sgemm() then
 * sends every product to OpenBLAS or to ownSgemm by that one result.
 */
#include "whisper/WhisperCompute.h"

#include "platform/Logging.h"

#include <cblas.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

OSTREVANE_LOGGING_CATEGORY(lcWhisperCompute, "WhisperCompute")

namespace ostrevane {

namespace {

// A check takes milliseconds; the bound only matters for one that hangs.
constexpr std::chrono::seconds kCheckLimit{20};

bool environmentSays(const char* name, const char* value)
{
    const char* set = std::getenv(name);
    return set && std::strcmp(set, value) == 0;
}


// An unset variable reads as an empty string, so callers can compare it without a null check.
const char* environment(const char* name)
{
    const char* set = std::getenv(name);
    return set ? set : "";
}

// Checks all the given kernels on both F32 and F16 stored weights in one child process; one
// failure fails them all.
bool productsAreRight(std::initializer_list<WhisperProductKernel> kernels)
{
    return WhisperCompute::passesInChildProcess(
        [kernels = std::vector<WhisperProductKernel>(kernels)] {
            for (WhisperProductKernel kernel : kernels)
                for (WhisperWeightType stored : {WhisperWeightType::F32, WhisperWeightType::F16})
                    if (!WhisperPackedWeight::computesKnownProduct(kernel, stored))
                        return false;
            return true;
        },
        kCheckLimit);
}

// Seconds of this thread's processor time for one product of the encoder's kind on `kernel`, the
// best of a few: a few milliseconds in all.
double productSeconds(WhisperProductKernel kernel)
{
    constexpr long kRows = 192, kOutputs = 512, kInputs = 1024;
    std::vector<uint16_t> weights(size_t(kOutputs * kInputs));
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = floatToHalf(float(int(i % 13) - 6) / 64.0f);
    const std::unique_ptr<WhisperPackedWeight> packed =
        WhisperPackedWeight::pack(WhisperWeight{WhisperWeightType::F16, weights.data(), kOutputs, kInputs}, kernel);
    std::vector<float> x(size_t(kRows * kInputs), 0.25f), y(size_t(kRows * kOutputs));
    std::vector<float> scratch(packed->scratchFloats());
    double best = 1e9;
    // Counts this thread's processor time, so time spent off the core while other work runs is
    // left out; the fastest of four rounds is kept.
    for (int round = 0; round < 4; ++round) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        packed->product(x.data(), kInputs, 0, kRows, 0, packed->panels(), y.data(), kOutputs, {}, scratch.data());
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        best = std::min(best, double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec));
    }
    return best;
}

} // namespace

const WhisperCompute& WhisperCompute::current()
{
    // Built once, on the first call; a function-local static is constructed only once even when
    // first calls are concurrent.
    static const WhisperCompute compute;
    return compute;
}

WhisperCompute::WhisperCompute()
{
    // The runtime's own threads split the work; OpenBLAS's would compete with them.
    openblas_set_num_threads(1);

    // A level is kept only if its kernels pass: a failing AVX-512 drops to AVX2, which is then
    // checked in turn and may drop to portable code.
    m_level = processorKernelLevel();
    if (m_level == WhisperKernelLevel::Avx512 && !productsAreRight({WhisperProductKernel::Avx512})) {
        qCWarning(lcWhisperCompute) << "the AVX-512 product kernels failed their start-up check; using AVX2";
        m_level = WhisperKernelLevel::Avx2;
    }
    if (m_level == WhisperKernelLevel::Avx2 && !productsAreRight({WhisperProductKernel::Avx2})) {
        qCWarning(lcWhisperCompute) << "the AVX2 product kernels failed their start-up check; using portable code";
        m_level = WhisperKernelLevel::Portable;
    }
    // At the portable level m_productKernel stays empty.
    if (m_level == WhisperKernelLevel::Avx512)
        m_productKernel = WhisperProductKernel::Avx512;
    else if (m_level == WhisperKernelLevel::Avx2)
        m_productKernel = WhisperProductKernel::Avx2;

    // bf16 where it pays: AMX tiles always do; AVX512_BF16's dot products only where they beat fp32
    // (on some processors they run at half the rate of fp32 multiply-adds, for no gain).
    const std::string bf16 = environment("OSTREVANE_WHISPER_BF16");
    // OSTREVANE_WHISPER_BF16 steers this. "0" turns bf16 off, "avx512" skips the AMX kernel and
    // takes AVX512_BF16 whenever its check passes, and "amx" never falls back to AVX512_BF16. Any
    // other value lets the measured speed decide.
    if (m_level == WhisperKernelLevel::Avx512 && processorHasBf16() && bf16 != "0") {
        if (bf16 != "avx512" && WhisperPackedWeight::enableMatrixTiles()) {
            if (productsAreRight({WhisperProductKernel::AmxBf16}))
                m_productKernel = WhisperProductKernel::AmxBf16;
            else
                qCWarning(lcWhisperCompute) << "the AMX bf16 product kernel failed its start-up check";
        }
        // At this level m_productKernel was set to Avx512 above, so it holds a value here.
        if (!isBf16(*m_productKernel) && bf16 != "amx") {
            if (!productsAreRight({WhisperProductKernel::Avx512Bf16})) {
                qCWarning(lcWhisperCompute) << "the AVX512_BF16 product kernel failed its start-up check";
            } else {
                // The ratio of fp32 time to bf16 time. 2.0 ms against 1.6 ms gives 1.25, above the
                // 1.15 needed, so bf16 is taken; 2.0 against 1.9 gives about 1.05, and fp32 stays.
                const double gain =
                    productSeconds(WhisperProductKernel::Avx512) / productSeconds(WhisperProductKernel::Avx512Bf16);
                qCInfo(lcWhisperCompute).noquote()
                    << QStringLiteral("AVX512_BF16 products run at %1× the speed of fp32 ones here").arg(gain, 0, 'f', 2);
                if (gain >= 1.15 || bf16 == "avx512")
                    m_productKernel = WhisperProductKernel::Avx512Bf16;
            }
        }
    }

    const std::string library = std::string("OpenBLAS with its ") + openblas_get_corename() + " kernels";
    // OSTREVANE_WHISPER_BLAS=own skips the OpenBLAS check and uses ownSgemm for every product.
    if (environmentSays("OSTREVANE_WHISPER_BLAS", "own")) {
        m_libraryProducts = false;
    } else {
        m_libraryProducts = passesInChildProcess([] { return computesKnownProducts(&WhisperCompute::librarySgemm); },
                                                 kCheckLimit);
        if (!m_libraryProducts)
            qCWarning(lcWhisperCompute).noquote()
                << QString::fromStdString(library)
                << "gave wrong products or crashed in the start-up check: the runtime's own products are used "
                   "instead (slower, but right)";
    }

    m_summary = std::string(kernelLevelName(m_level)) + " kernels";
    if (m_productKernel)
        m_summary += std::string(", encoder products in ") + (bf16Products() ? "bf16 on " : "fp32 on ")
            + productKernelName(*m_productKernel);
    m_summary += m_libraryProducts ? "; " + library + " (checked)" : "; the runtime's own products in place of OpenBLAS";
    qCInfo(lcWhisperCompute).noquote() << "on-device speech computes with" << QString::fromStdString(m_summary);
}

WhisperPackedFormat WhisperCompute::packedFormat(WhisperWeightType stored) const
{
    // Without a product kernel, at the portable level, the AVX2 format is used.
    return packedFormatFor(m_productKernel.value_or(WhisperProductKernel::Avx2), stored);
}

void WhisperCompute::sgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                           int ldb, float beta, float* c, int ldc)
{
    // Read once, on the first product, so the choice holds for the rest of the process.
    static const bool library = current().libraryProducts();
    (library ? librarySgemm : ownSgemm)(transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void WhisperCompute::librarySgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
                                  const float* b, int ldb, float beta, float* c, int ldc)
{
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                beta, c, ldc);
}

void WhisperCompute::ownSgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
                              const float* b, int ldb, float beta, float* c, int ldc)
{
    // Goes row by row through C. With Bᵀ each element is alpha times the dot product of row i of A
    // with row j of B. When beta is 0 the old value is not read, so a NaN left in C does not reach
    // the result.
    for (int i = 0; i < m; ++i) {
        const float* ai = a + size_t(i) * size_t(lda);
        float* ci = c + size_t(i) * size_t(ldc);
        if (transposeB) {
            for (int j = 0; j < n; ++j) {
                const float sum = alpha * kernels::dot(ai, b + size_t(j) * size_t(ldb), k);
                ci[j] = beta == 0.0f ? sum : beta * ci[j] + sum;
            }
            continue;
        }
        // Without Bᵀ the row is first brought to beta·C, then each p adds alpha·a[i][p] times row
        // p of B.
        if (beta == 0.0f)
            std::fill(ci, ci + n, 0.0f);
        else if (beta != 1.0f)
            kernels::scaleAdd(0.0f, ci, beta, ci, n);
        for (int p = 0; p < k; ++p)
            kernels::scaleAdd(alpha * ai[p], b + size_t(p) * size_t(ldb), 1.0f, ci, n);
    }
}

bool WhisperCompute::computesKnownProducts(WhisperSgemm product)
{
    struct Case {
        bool transposeB;
        int m, n, k;
        float alpha, beta;
    };
    // The shapes the runtime asks for: attention scores (Bᵀ, scaled) and their sums over values,
    // and bands of a product accumulated into its output; odd sizes reach every edge of a kernel,
    // and every leading dimension is wider than the matrix, as a head's columns are.
    const Case cases[] = {
        {true, 37, 45, 67, 0.125f, 0.0f}, {true, 128, 200, 64, 0.125f, 0.0f}, {true, 20, 96, 512, 1.0f, 1.0f},
        {false, 37, 45, 67, 1.0f, 0.0f},  {false, 128, 64, 700, 1.0f, 0.0f},  {false, 9, 80, 33, 0.5f, 1.0f},
    };
    // Every value is a quarter between -1 and 1, so each term is a multiple of 1/16 and a sum over
    // k ≤ 700 stays below 700 in size. That fits in float's 24-bit significand, so any summation
    // order gives the exact result, and the test below can use == against a double reference.
    auto quarter = [](long i, long j, int salt) { return float(int((i * 7 + j * 5 + salt) % 9) - 4) / 4.0f; };
    for (const Case& c : cases) {
        // Leading dimensions are 3, 5 and 2 wider than the matrices, and the extra columns hold
        // non-zero values too, so a product that reads past k gets a wrong sum.
        const int lda = c.k + 3;
        const int rowsOfB = c.transposeB ? c.n : c.k;
        const int colsOfB = c.transposeB ? c.k : c.n;
        const int ldb = colsOfB + 5;
        const int ldc = c.n + 2;
        std::vector<float> a(size_t(c.m) * lda), b(size_t(rowsOfB) * ldb), out(size_t(c.m) * ldc);
        for (int i = 0; i < c.m; ++i)
            for (int p = 0; p < lda; ++p)
                a[size_t(i) * lda + p] = quarter(i, p, 1);
        for (int r = 0; r < rowsOfB; ++r)
            for (int s = 0; s < ldb; ++s)
                b[size_t(r) * ldb + s] = quarter(r, s, 2);
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < ldc; ++j)
                out[size_t(i) * ldc + j] = quarter(i, j, 3);
        const std::vector<float> before = out;
        product(c.transposeB, c.m, c.n, c.k, c.alpha, a.data(), lda, b.data(), ldb, c.beta, out.data(), ldc);
        // Columns n up to ldc must come back unchanged, so any write past the matrix fails the
        // check.
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < ldc; ++j) {
                double expected = before[size_t(i) * ldc + j];
                if (j < c.n) {
                    double sum = 0.0;
                    for (int p = 0; p < c.k; ++p) {
                        const float bv = c.transposeB ? b[size_t(j) * ldb + p] : b[size_t(p) * ldb + j];
                        sum += double(a[size_t(i) * lda + p]) * double(bv);
                    }
                    expected = double(c.alpha) * sum + double(c.beta) * expected;
                }
                if (double(out[size_t(i) * ldc + j]) != expected)
                    return false;
            }
    }
    return true;
}

bool WhisperCompute::passesInChildProcess(const std::function<bool()>& check, std::chrono::milliseconds limit)
{
    const pid_t child = fork();
    if (child < 0) // no child to be had: the check runs here, and a crash is not caught
        return check();
    if (child == 0) {
        // A backstop one second past the rounded-up limit: a 20 s limit sets a 21 s alarm, so the
        // child ends even if the parent never reaches its deadline.
        alarm(unsigned(std::chrono::ceil<std::chrono::seconds>(limit).count()) + 1);
        bool right = false;
        try {
            right = check();
        } catch (...) {
        }
        // A thrown exception counts as a failure; _exit leaves without running the copied
        // process's exit handlers or static destructors.
        _exit(right ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Polls every 200 µs rather than blocking, so the deadline can be enforced; an EINTR just
        // polls again.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline) {
            // Reaps the killed child so that no zombie is left.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Only a normal exit with status 0 passes; death by a signal, whether a crash or the child's
    // own alarm, fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace ostrevane
