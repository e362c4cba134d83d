#pragma once

#include "core/PinnedCueWindows.h"
#include "platform/ScreenCoordinates.h"

#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

namespace ostrevane::test {

// What happened to one fake panel; outlives the panel so tests can look after it was closed.
struct FakePinnedCueRecord {
    Suggestion suggestion;
    QPointF origin;
    QRectF frame;
    bool shown = false;
    int raises = 0;
    bool closed = false;
    bool destroyed = false;
};

class FakePinnedCueWindow final : public PinnedCueWindow {
public:
    explicit FakePinnedCueWindow(std::shared_ptr<FakePinnedCueRecord> record) : m_record(std::move(record)) {}
    ~FakePinnedCueWindow() override { m_record->destroyed = true; }

    void show() override { m_record->shown = true; }
    void raise() override { ++m_record->raises; }
    void close() override { m_record->closed = true; }
    std::optional<QRectF> frame() const override
    {
        return m_record->closed ? std::nullopt : std::optional<QRectF>(m_record->frame);
    }
    void setFrame(const QRectF& frame) override { m_record->frame = frame; }
    const Suggestion& suggestion() const override { return m_record->suggestion; }

    FakePinnedCueRecord& record() { return *m_record; }

private:
    std::shared_ptr<FakePinnedCueRecord> m_record;
};

// Makes fake panels, keeping a record of each. The screen is given as Qt reports it (top-left origin)
// and handed out through the one conversion helper, as the real factory does.
class FakePinnedCueWindowFactory final : public PinnedCueWindowFactory {
public:
    std::unique_ptr<PinnedCueWindow> make(const Suggestion& suggestion, AppState&, QPointF origin) override
    {
        auto record = std::make_shared<FakePinnedCueRecord>();
        record->suggestion = suggestion;
        record->origin = origin;
        record->frame = QRectF(origin, QSizeF(PinnedCueWindow::kWidth, PinnedCueWindow::kHeight));
        made.push_back(record);
        return std::make_unique<FakePinnedCueWindow>(record);
    }

    std::optional<QRectF> mainScreenVisibleFrame() const override
    {
        if (!qtAvailableGeometry)
            return std::nullopt;
        return designRectFromQt(*qtAvailableGeometry, primaryHeight);
    }

    std::vector<QRectF> framesToKeepClear() const override { return keepClear; }

    // Nothing: no screen.
    std::optional<QRectF> qtAvailableGeometry = QRectF(0, 25, 1440, 850);
    // The HUD frames pinned panels must not cover, in design coordinates.
    std::vector<QRectF> keepClear;
    qreal primaryHeight = 900;
    std::vector<std::shared_ptr<FakePinnedCueRecord>> made;
};

} // namespace ostrevane::test
