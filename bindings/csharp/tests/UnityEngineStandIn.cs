// The few UnityEngine names the Unity sample uses, with Unity's signatures,
// so that the sample compiles (and a typo in it fails) without Unity.
namespace UnityEngine
{
    public class Object
    {
    }

    public class Component : Object
    {
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; }
    }

    public class MonoBehaviour : Behaviour
    {
    }

    [System.AttributeUsage(System.AttributeTargets.Field)]
    public sealed class SerializeField : System.Attribute
    {
    }

    // What a component logs goes to standard output, a warning marked, for
    // the sample's tests to read.
    public static class Debug
    {
        public static void Log(object message)
        {
            System.Console.WriteLine("log: " + message);
        }

        public static void LogWarning(object message)
        {
            System.Console.WriteLine("warning: " + message);
        }
    }

    // Seconds since the program began, as Unity's time since the game did.
    public static class Time
    {
        private static readonly System.Diagnostics.Stopwatch Clock = System.Diagnostics.Stopwatch.StartNew();

        public static float unscaledTime
        {
            get { return (float)Clock.Elapsed.TotalSeconds; }
        }
    }
}
