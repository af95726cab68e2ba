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

    public static class Debug
    {
        public static void Log(object message)
        {
            System.Console.WriteLine(message);
        }

        public static void LogWarning(object message)
        {
            System.Console.WriteLine(message);
        }
    }

    public static class Time
    {
        public static float unscaledTime
        {
            get { return 0f; }
        }
    }
}
