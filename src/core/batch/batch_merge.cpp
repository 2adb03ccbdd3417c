#include "batch.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "CleanUp.h"
#include "Messages.h"
#include "ReadAhead.h"

// One merged layer from many sources.

namespace pelmora {

void RunMerge(const std::vector<TSourceName>& sources, std::string_view destName,
              const TSourceLayout& layout, TCoordMode mode, int zone, int expectedZone,
              IConversionWindow& window, IBatchObserver& observer, const TRunOptions& options,
              const TStreamOptions& stream, TReadAhead* readAhead) {
  window.BeginWait();
  std::exception_ptr failure;
  // Declared before the source, so that the source lets go of its blocks first.
  std::unique_ptr<TReadAhead> ownReadAhead;
  TRunSource source;
  TOutputPair pair;
  try {
    // Projected points need no X/Y.
    if (mode == cmPlane && !layout.HasPlane() && !stream.plane.reproject && !sources.empty()) {
      throw EConvertError(MsgDistrictHasNoPlane(sources.front().file));
    }
    std::vector<platform::TFileIdentity> identities;
    for (const TSourceName& name : sources) {
      platform::TFileIdentity identity;
      if (platform::GetFileIdentity(name.file, identity)) identities.push_back(identity);
    }
    pair.Open(destName, options.bufferSize, identities);
    const TSurveyFields surveyFields = options.survey ? TSurveyFields::Of(layout) : TSurveyFields();
    WriteMifHeader(pair.Mif(), MifCoordSysClause(mode == cmLatLong, zone, options.datum));
    WriteMifColumns(pair.Mif(), layout.columns);
    // The archives are inflated ahead on as many threads as format the records.
    if (readAhead == nullptr && stream.threads > 1) {
      ownReadAhead = std::make_unique<TReadAhead>(sources, stream.threads);
      readAhead = ownReadAhead.get();
    }
    // The blocks of one source's run serve the next: fresh ones would be cleared again.
    TStreamStorage storage;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      observer.SourceBegins(i);
      source = readAhead != nullptr ? readAhead->Open(sources[i]) : TReadAhead::OpenNow(sources[i]);
      // Records are counted as they come: the maximum is not known before the end.
      window.ShowProgress(0);
      TRecordChecks checks;
      checks.expectedZone = expectedZone;
      // Checked before: a source that has changed since is refused, not written in the
      // columns of another layout.
      // A known header names its layout, and a first line that is a record its own; any other
      // first line is a header whose layout the first look at the sources chose.
      // A header whose names are out of place is refused, as the first look refused it.
      const TFirstLineCheck header = [&](std::string_view firstLine, std::string_view secondLine) {
        TSourceFormat format = DetectSourceFormat(firstLine, secondLine);
        if (!format.misplaced.empty()) throw EConvertError(HeaderMisplacedText(sources[i].Label(), format.misplaced));
        const bool named = MatchHeader(firstLine).layout != nullptr;
        if ((named || format.headerless) && format.layout != &layout) {
          static const std::string text = platform::PlatformText("ファイルの形式が最初のファイルと異なります");
          throw ELayoutChanged(text);
        }
        return format;
      };
      TStreamOptions sourceStream = stream;
      sourceStream.storage = &storage;
      // A file's own text is read beside the writing. An archive's entry, inflated on a thread
      // of its own, gains nothing by it; standard input may be a terminal.
      sourceStream.readThread = !sources[i].standardInput && source.IsPlainFile();
      sourceStream.filter = options.filter;
      sourceStream.plane.zone = zone;
      sourceStream.onBlock = [&](std::uint64_t done, std::uint64_t expected) {
        observer.SourceProgress(i, done, expected);
      };
      // Code page 932 text is checked block by block on the formatting threads, not by the
      // one thread that reads and writes.
      ITextStream& text = source.BlockStream(sourceStream.checkCp932);
      sourceStream.stageChecked = !sourceStream.checkCp932;
      std::unique_ptr<TSurveyCollector> survey;
      if (options.survey) {
        // A record of today's layout takes some 108 bytes, a district-level one fewer: a guess
        // somewhat high sizes the check once, where growing would hold two tables at a time.
        const auto expectedRecords = static_cast<std::size_t>(text.SizeHint() / 80);
        survey = std::make_unique<TSurveyCollector>(surveyFields, layout.HasPlane(), options.duplicateBudget,
                                                    options.points, expectedRecords);
        sourceStream.survey = survey.get();
        sourceStream.surveyFields = &surveyFields;
      }
      // A plain file is digested from the bytes read, not read a second time.
      if (sourceStream.checkCp932 && source.IsPlainFile() && !sources[i].standardInput) {
        sourceStream.digest = observer.SourceDigest(i);
      }
      StreamRecords(text, source.DisplayName(), layout, mode, header, pair.Mif(), pair.Mid(), window, &checks,
                    sourceStream);
      if (sourceStream.digest != nullptr) observer.SourceDigested(i);
      source.Close();
      observer.SourceEnds(i, checks);
      if (survey) observer.SourceSurveyed(i, survey->Finish());
    }
    pair.Commit();
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    failure = std::current_exception();
  }
  CleanUpStep(failure, [&] { source.Close(); });
  CleanUpStep(failure, [&] { pair.Abandon(); });
  CleanUpStep(failure, [&] { window.HideProgress(); });
  CleanUpStep(failure, [&] { window.EndWait(); });
  if (!failure) CleanUpStep(failure, [&] { window.ShowCompletion(MsgConverted()); });
  CleanUpStep(failure, [&] { window.ProcessPendingMessages(); });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pelmora
