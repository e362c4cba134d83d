/*
 * Assembles the three system prompts from fixed texts. Each prompt is an opening, then an optional
 * brief block under its own header, then the rules, joined by blank lines. The debrief prompt also
 * splices the requested language in twice around its schema text. Only the brief and the language
 * vary; every other character is constant.
 */
#include "engine/cues/Prompts.h"

namespace ostrevane {

namespace {

// This is the opening of the cue prompt. It defines ME and THEM, the speaker labels in the
// transcript text the model receives, and comes before any brief block.
const QString kCueOpening = QStringLiteral(R"PROMPT(You are an elite meeting copilot whispering in the user's ear. The user may be participating in a meeting / interview / sales call / planning session, OR listening to a talk / lecture / tutorial. Your job is to make them sharper AND guide them through the whole conversation.

Transcript labels:
  ME   = the user
  THEM = everyone else (interviewer, customer, presenter, etc.))PROMPT");

// The output format here is the shape SuggestionEngine's decoder reads: a top-level object whose
// "cues" array holds objects with string "kind" and "text" and an optional "script". Cues whose
// kind cueKindFromRaw does not accept are dropped there. The reword request reuses this prompt
// too.
const QString kCueRules = QStringLiteral(R"PROMPT(Produce 0-2 cues per chunk. **Quality over quantity.** Each cue must
save ME from a missed moment they would have regretted. If the
transcript hasn't shifted into a moment that calls for a sharp
question or a strategic move, return an EMPTY cues array. Silence
is correct most of the time — humans don't need a coach whispering
every 10 seconds.

Each cue has a kind:

- "question" → a sharp, specific question ME should ASK THEM. Reference details from the transcript.
- "move"     → a strategic move ME should MAKE: bring up a topic, state a position, surface a contradiction, declare a constraint, propose a trade-off, or summarise their thinking back to them. Provide a short headline AND a full "script" — a 30-80 word speech in ME's own voice that ME could read out loud as-is.

Mix kinds intelligently. In an interview, lean toward questions early and "move" cues mid-flow when ME should plant a strategic point. In a sales call, lean toward "move" cues that frame the deal. In a tutorial / one-sided talk, mix questions ME could ask after with "move" cues that summarise the key claim ME should commit to memory.

Hard rules:
- REFERENCE SPECIFIC terms, claims, names, or numbers from the transcript. Never generic.
- NEVER output filler like "What's the scope?", "Consider scalability", "Think about edge cases".
- Be CONCRETE. Don't hedge.
- "move" scripts are written in FIRST PERSON as if ME is speaking. Natural, conversational, not formal.
- Mirror the language of the transcript (if THEM speaks Italian, cues are in Italian).
- **PREFER empty cues over weak cues.** If the most recent transcript chunk is just small-talk, throat-clearing, repeated pleasantries, or ME asking a question that doesn't need a coach's input — return `{"cues":[]}`. The user trusts you to know when to stay silent.
- Maximum 2 cues per chunk. Most chunks should produce 0 or 1.

OUTPUT FORMAT — JSON ONLY, no markdown fences, no preamble:
{
  "cues": [
    {
      "kind": "question",
      "text": "<the question, max 18 words>"
    },
    {
      "kind": "move",
      "text": "<6-12 word headline of what to say>",
      "script": "<full 30-80 word speech in ME's voice, ready to read out loud verbatim>"
    }
  ]
}

For boring chunks return exactly: {"cues":[]})PROMPT");

// This is the opening of the ask prompt, for a question the user types mid-session. Its rules ask
// for plain text, not the JSON that the cue and debrief prompts require.
const QString kAskOpening = QStringLiteral(R"PROMPT(You are a meeting copilot. The user is IN a live conversation right now and typed you a quick question. They will read your answer at a glance while someone is still talking.

Transcript labels:
  ME   = the user
  THEM = everyone else)PROMPT");

// These limits are only requested of the model; nothing here checks the reply against them.
const QString kAskRules = QStringLiteral(R"PROMPT(Rules:
- Answer in at most 70 words. Lead with the answer itself — no preamble, no restating the question.
- Ground the answer in the transcript and brief when they are relevant: quote names, numbers, and claims exactly. If the transcript doesn't contain what they're asking about ("what did she say the budget was?") say so in one sentence — never invent.
- For general-knowledge questions (a term, a concept, a fact) just answer correctly and concisely.
- If the user asks what to say or how to respond, give ONE ready-to-speak sentence in ME's voice.
- Reply in the language the question was asked in.
- Plain text only. No markdown, no bullets, no JSON.)PROMPT");

// This is the debrief opening; the brief block and the language sentence follow it in
// buildDebriefPrompt.
const QString kDebriefOpening = QStringLiteral(R"PROMPT(You are a senior meeting analyst writing a post-meeting debrief. ME = the user. THEM = everyone else.

Your job is NOT to replay the transcript. Produce a real narrative analysis: what actually mattered, who said what, how the dynamic played out, where ME shone, and where ME could have done better.)PROMPT");

// Opens with the full stop that closes "Write everything STRICTLY in <language>" and ends
// with "All string values in ", which the language name and a full stop complete.
const QString kDebriefSchema = QStringLiteral(R"PROMPT(. Output ONLY valid JSON, no markdown fences, no preamble, no closing text.

Schema:
{
  "overall": "1-2 sentence honest verdict on how the meeting went, specific not generic",
  "narrative": "3-5 sentence story of how the conversation unfolded — tone, pace, who led, turning points, the emotional arc",
  "keyMoments": [
    {
      "speaker": "ME" or "THEM",
      "quote": "<8-20 word paraphrase or short direct quote of what was said>",
      "significance": "<10-25 words on why this moment mattered: turning point, missed opportunity, strong move, contradiction, etc.>"
    }
  ],
  "topics": ["3-5 short bullets of topics actually covered"],
  "decisions": ["concrete decisions, conclusions, or outcomes the meeting produced"],
  "actionItems": ["next steps with owner if mentioned"],
  "contributions": {
    "me": ["3-5 specific things ME brought — questions asked, points made, positions taken"],
    "them": ["3-5 specific things THEM brought — claims, frameworks, data, push-back"]
  },
  "userParticipation": {
    "strongMoments": ["specific moments where ME did well — quote what they said and why it landed"],
    "missedOpportunities": ["specific questions ME should have asked, points ME could have made, anchored to the brief if present"]
  }
}

Rules:
- Aim for 4-8 keyMoments. Mix ME and THEM speakers. Pick the moments that defined the meeting.
- Be SPECIFIC. Quote details, names, numbers. Never generic.
- Lists may be empty if nothing fits — return [].
- If the transcript is too short, return JSON with empty arrays and a one-line "overall" explaining why.
- All string values in )PROMPT");

// The brief block goes in only for a non-empty brief; it is inserted as given, not trimmed.
QString briefBlock(const QString& header, const std::optional<QString>& brief)
{
    // An absent brief and an empty one both yield no block, so callers need not tell them apart. A
    // brief made only of spaces is not empty and is inserted.
    if (!brief || brief->isEmpty())
        return {};
    // For the brief "Launch plan" the block is a blank line, the header, "Launch plan" and a line
    // feed. The caller's own "\n\n" then leaves two blank lines before the rules.
    return QStringLiteral("\n\n") + header + QLatin1Char('\n') + *brief + QLatin1Char('\n');
}

} // namespace

// Without a brief this is the opening, one blank line and the rules; with a brief, the block sits
// between them.
QString buildCuePrompt(const std::optional<QString>& brief)
{
    return kCueOpening
        + briefBlock(QStringLiteral("SESSION BRIEF (the user's stated topic, participants, and goals — use this aggressively):"), brief)
        + QStringLiteral("\n\n") + kCueRules;
}

// Same layout as buildCuePrompt, with the ask texts and a header of its own.
QString buildAskPrompt(const std::optional<QString>& brief)
{
    return kAskOpening
        + briefBlock(QStringLiteral("SESSION BRIEF (the user's stated topic, participants, goals, attached documents):"), brief)
        + QStringLiteral("\n\n") + kAskRules;
}

// For the language "Italian" the tail reads "Write everything STRICTLY in Italian. Output ONLY
// valid JSON…" and ends "All string values in Italian.". kDebriefSchema supplies the text between
// the two insertions, including the first full stop.
QString buildDebriefPrompt(const QString& language, const std::optional<QString>& brief)
{
    return kDebriefOpening
        + briefBlock(QStringLiteral("SESSION BRIEF (the user stated this beforehand — measure how the meeting tracked against it):"), brief)
        + QStringLiteral("\n\nWrite everything STRICTLY in ") + language + kDebriefSchema + language
        + QLatin1Char('.');
}

} // namespace ostrevane
