// The failures a caller branches on, each a CorvoException: catching CorvoException still
// catches them all.
namespace Corvo
{
    // No session runs (NotRunning), or Library.End has ended the library (TornDown).
    public sealed class NotRunningException : CorvoException
    {
        public NotRunningException(CorvoResult code, string name, string reason, string function)
            : base(code, name, reason, function)
        {
        }
    }

    // No record, Top20 text or snapshot is there.
    public sealed class NotFoundException : CorvoException
    {
        public NotFoundException(CorvoResult code, string name, string reason, string function)
            : base(code, name, reason, function)
        {
        }
    }

    // The API or the stream said no.
    public sealed class RefusedException : CorvoException
    {
        public RefusedException(CorvoResult code, string name, string reason, string function)
            : base(code, name, reason, function)
        {
        }
    }
}
